// The built LV2 in a small host of its own (no framework): the host's enable
// port (lv2:enabled) and the plug-in's own Bypass parameter, set the way an
// LV2 host sets parameters (patch:Set on the control port). The plug-in's
// Bypass must hold while the host leaves its enable port alone, a change of
// the enable port must bypass or resume, and the plug-in must report no
// Bypass change while nothing changes.
#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int32_t blockSize = 512;
const std::string pluginUri = "https://dorvale-audio.example/plugins/lirovan";

struct UridMap
{
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*> (handle)->uris;
        const auto it = std::find (uris.begin(), uris.end(), uri);
        if (it != uris.end())
            return (LV2_URID) (it - uris.begin()) + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }
};

// The port of dsp.ttl whose block names this designation.
uint32_t portIndex (const std::string& ttl, const std::string& designation)
{
    const auto at = ttl.find ("lv2:designation " + designation + " ;");
    EXPECT_NE (at, std::string::npos) << designation;
    const auto end = ttl.find ("]", at);
    const auto start = ttl.rfind ("[", at);
    std::smatch m;
    const auto block = ttl.substr (start, end - start);
    EXPECT_TRUE (std::regex_search (block, m, std::regex ("lv2:index ([0-9]+)"))) << designation;
    return (uint32_t) std::stoul (m[1]);
}

struct Lv2Plugin
{
    Lv2Plugin() { load(); }

    // ASSERT_* returns from the function it fails in: not a constructor.
    void load()
    {
        const char* so = std::getenv ("LIROVAN_LV2_SO");
        if (so == nullptr)
        {
            ADD_FAILURE() << "LIROVAN_LV2_SO names no plug-in library";
            return;
        }
        const std::string library = so;
        const auto bundle = library.substr (0, library.rfind ('/') + 1);
        std::stringstream ttl;
        ttl << std::ifstream (bundle + "dsp.ttl").rdbuf();
        enabledPort = portIndex (ttl.str(), "lv2:enabled");
        latencyPort = portIndex (ttl.str(), "lv2:latency");
        controlIn = portIndex (ttl.str(), "lv2:control");
        controlOut = controlIn + 1;

        handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        auto* entry = (LV2_Descriptor_Function) dlsym (handle, "lv2_descriptor");
        ASSERT_NE (entry, nullptr);
        descriptor = entry (0);
        ASSERT_NE (descriptor, nullptr);
        ASSERT_EQ (descriptor->URI, pluginUri);

        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &blockSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature mapFeature { LV2_URID__map, &map };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &bounded, nullptr };
        instance = descriptor->instantiate (descriptor, rate, bundle.c_str(), features);
        ASSERT_NE (instance, nullptr);

        for (auto& b : in)
            b.assign (blockSize, 0.0f);
        for (auto& b : out)
            b.assign (blockSize, 0.0f);
        descriptor->connect_port (instance, 0, in[0].data());
        descriptor->connect_port (instance, 1, in[1].data());
        descriptor->connect_port (instance, 2, out[0].data());
        descriptor->connect_port (instance, 3, out[1].data());
        descriptor->connect_port (instance, controlIn, inAtoms.data());
        descriptor->connect_port (instance, controlOut, outAtoms.data());
        descriptor->connect_port (instance, latencyPort, &latency);
        descriptor->connect_port (instance, enabledPort, &enabled);
        if (descriptor->activate != nullptr)
            descriptor->activate (instance);
    }

    ~Lv2Plugin()
    {
        if (instance != nullptr)
        {
            if (descriptor->deactivate != nullptr)
                descriptor->deactivate (instance);
            descriptor->cleanup (instance);
        }
        // The library stays loaded: JUCE 7.0.5 inside keeps process-wide
        // state that outlives the instance.
    }

    LV2_URID urid (const char* uri) { return UridMap::map (&uris, uri); }

    // One block: the parameter changes (Bypass, Output gain in dB) go in as
    // patch:Set events; returns how many times the plug-in reported a Bypass
    // value on its control output.
    int run (const std::vector<std::pair<const char*, float>>& changes)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, (uint8_t*) inAtoms.data(), inAtoms.size() * sizeof (inAtoms[0]));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : changes)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urid ((pluginUri + ":" + id).c_str()));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* output = reinterpret_cast<LV2_Atom_Sequence*> (outAtoms.data());
        output->atom.size = (uint32_t) (outAtoms.size() * sizeof (outAtoms[0]) - sizeof (LV2_Atom));
        output->atom.type = urid (LV2_ATOM__Chunk);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                in[c][(size_t) i] = 0.3f * (float) std::sin (2.0 * M_PI * (c == 0 ? 330.0 : 523.0) * (double) (sample + i) / rate);
        sample += blockSize;
        history[0].insert (history[0].end(), in[0].begin(), in[0].end());
        history[1].insert (history[1].end(), in[1].begin(), in[1].end());

        descriptor->run (instance, (uint32_t) blockSize);

        int bypassReports = 0;
        const auto bypassUrid = urid ((pluginUri + ":bypass").c_str());
        LV2_ATOM_SEQUENCE_FOREACH (output, event)
        {
            if (event->body.type != urid (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            const LV2_Atom* property = nullptr;
            lv2_atom_object_get (object, urid (LV2_PATCH__property), &property, 0);
            if (object->body.otype == urid (LV2_PATCH__Set) && property != nullptr
                && reinterpret_cast<const LV2_Atom_URID*> (property)->body == bypassUrid)
                ++bypassReports;
        }
        return bypassReports;
    }

    // The largest difference between the last block's output and the input
    // the plug-in's latency earlier: 0 when it passes its input through.
    float distanceFromDry() const
    {
        const auto delay = (size_t) std::lround (latency);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const auto& h = history[c];
            for (size_t i = 0; i < (size_t) blockSize; ++i)
            {
                const auto now = h.size() - (size_t) blockSize + i;
                const auto dry = now >= delay ? h[now - delay] : 0.0f;
                worst = std::max (worst, std::abs (out[c][i] - dry));
            }
        }
        return worst;
    }

    UridMap uris;
    LV2_URID_Map map { &uris, &UridMap::map };
    void* handle = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    uint32_t enabledPort = 0, latencyPort = 0, controlIn = 0, controlOut = 0;
    std::vector<float> in[2], out[2], history[2];
    std::vector<uint64_t> inAtoms = std::vector<uint64_t> (1024), outAtoms = std::vector<uint64_t> (1024);
    float latency = 0.0f, enabled = 1.0f;
    long sample = 0;
};

// What the plug-in does in each stretch of blocks: the host's enable port,
// the plug-in's parameter changes at the stretch's first block, and what the
// stretch's last block must be.
struct Stretch
{
    int blocks;
    float hostEnabled;
    std::vector<std::pair<const char*, float>> changes;
    bool dryAtEnd;
    int bypassReports; // over the whole stretch
};

struct Case
{
    const char* name;
    std::vector<Stretch> stretches;
};

TEST (Lv2Enable, PluginBypassAndHostEnableBothWork)
{
    const std::vector<std::pair<const char*, float>> quieter { { "outGain", -12.0f } };
    const std::vector<std::pair<const char*, float>> quieterBypassed { { "outGain", -12.0f }, { "bypass", 1.0f } };

    const Case cases[] = {
        { "plug-in Bypass on, host enabled throughout",
          { { 40, 1.0f, quieterBypassed, true, 0 } } },
        { "plug-in Bypass on and off again, host enabled",
          { { 40, 1.0f, quieterBypassed, true, 0 }, { 40, 1.0f, { { "bypass", 0.0f } }, false, 0 } } },
        { "host disables, then enables",
          { { 20, 1.0f, quieter, false, 0 }, { 40, 0.0f, {}, true, 1 }, { 40, 1.0f, {}, false, 1 } } },
        { "host disabled from the start",
          { { 40, 0.0f, quieter, true, 1 } } },
        { "plug-in Bypass off while the host stays disabled",
          { { 40, 0.0f, quieter, true, 1 }, { 40, 0.0f, { { "bypass", 0.0f } }, false, 0 } } },
    };

    for (const auto& c : cases)
    {
        Lv2Plugin plugin;
        ASSERT_NE (plugin.instance, nullptr);
        size_t at = 0;
        for (const auto& s : c.stretches)
        {
            plugin.enabled = s.hostEnabled;
            int reports = plugin.run (s.changes);
            for (int b = 1; b < s.blocks; ++b)
                reports += plugin.run ({});

            ASSERT_GT (plugin.latency, 0.0f) << c.name; // the plug-in reported it
            if (s.dryAtEnd)
                EXPECT_LT (plugin.distanceFromDry(), 1e-6f) << c.name << ", stretch " << at;
            else
                EXPECT_GT (plugin.distanceFromDry(), 0.05f) << c.name << ", stretch " << at;
            EXPECT_EQ (reports, s.bypassReports) << c.name << ", stretch " << at;
            ++at;
        }
    }
}
} // namespace
