-- Builds an Ardour session that plays audio files through the plug-in, for
-- ardour7-lua (Ardour's headless Lua interpreter, dummy audio backend):
--
--   ardour7-lua make-session.lua DIR NAME FORMAT CHANNELS SAMPLES FILE... [INDEX=VALUE...]
--
-- FORMAT is VST3 or LV2; CHANNELS 1 or 2 (the track's width); SAMPLES the
-- length of the files, which must be 48 kHz mono files (one per channel)
-- already in, or later copied to, DIR/interchange/NAME/audiofiles/; then
-- plug-in parameters by index, as normalised values (0..1).
--
-- Ardour's Lua offers no import without its editor, so the session is made
-- here with its track and plug-in, saved, and then given its audio in the
-- session file itself: one Source per file, a whole-file Region, the same
-- Region (no fades) on the track's playlist, and the session range over it.
--
-- Prints "latency=N" (what the plug-in reports to Ardour) and
-- "export-preroll=S" (seconds of silence Ardour runs through every plug-in
-- before an export starts; they shift the plug-in's frame grid).

local dir, name, format, channels, samples = arg[1], arg[2], arg[3], tonumber(arg[4]), tonumber(arg[5])
local files, params = {}, {}
for i = 6, #arg do
	local index, value = arg[i]:match("^(%d+)=([%d%.]+)$")
	if index then
		params[#params + 1] = { tonumber(index), tonumber(value) }
	else
		files[#files + 1] = arg[i]
	end
end
assert(dir and name and (format == "VST3" or format == "LV2") and (channels == 1 or channels == 2) and samples,
       "usage: make-session.lua DIR NAME VST3|LV2 1|2 SAMPLES FILE... [INDEX=VALUE...]")
assert(#files == channels, "one file per channel")

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
backend:set_device_name("Silence")

local session = create_session(dir, name, 48000)
assert(session, "cannot create the session")

local tracks = session:new_audio_track(channels, channels, nil, 1, "voice",
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front()

local plugin
if format == "VST3" then
	plugin = ARDOUR.LuaAPI.new_plugin(session, "DA Lirovan", ARDOUR.PluginType.VST3, "")
else
	plugin = ARDOUR.LuaAPI.new_plugin(session, "https://dorvale-audio.example/plugins/lirovan", ARDOUR.PluginType.LV2, "")
end
assert(not plugin:isnil(), "Ardour does not find the plug-in")
assert(track:add_processor_by_index(plugin, 0, nil, true), "cannot insert the plug-in")

for _, p in ipairs(params) do
	assert(ARDOUR.LuaAPI.set_processor_param(plugin, p[1], p[2]), "cannot set parameter " .. p[1])
end

local insert = plugin:to_insert()
print(string.format("plugin=%s inputs=%d outputs=%d", format,
                    insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio()))
print("latency=" .. insert:signal_latency())
print("export-preroll=" .. ARDOUR.config():get_export_preroll())

session:save_state("", false, false, false, false, false)
close_session()

-- The audio goes into the saved session file.
local path = dir .. "/" .. name .. ".ardour"
local f = assert(io.open(path, "r"))
local xml = f:read("a")
f:close()

-- Ardour 7 counts time in superclock ticks (282240000 a second), written
-- with an "a" for audio time; a region's length is "length@position".
local length = string.format("a%d", samples * (282240000 // 48000))
local firstId = 900000

local sources, channelRefs = {}, {}
for i, file in ipairs(files) do
	local id = firstId + i
	sources[#sources + 1] = string.format(
		'<Source name="%s" type="audio" flags="" id="%d" natural-position="a0" captured-for="" channel="0" origin="" gain="1"/>',
		file, id)
	channelRefs[#channelRefs + 1] = string.format('source-%d="%d" master-source-%d="%d"', i - 1, id, i - 1, id)
end

local function region(id, regionName, wholeFile)
	return string.format(
		'<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="%d" whole-file="%d" import="0" ' ..
		'external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" ' ..
		'valid-transients="0" start="a0" length="%s@a0" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" ' ..
		'stretch="1" shift="1" layering-index="0" tags="" contents="0" envelope-active="0" default-fade-in="0" ' ..
		'default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="%d" type="audio" ' ..
		'first-edit="nothing" %s channels="%d"/>',
		regionName, wholeFile, wholeFile, length, id, table.concat(channelRefs, " "), #files)
end

local function replaceOnce(pattern, replacement)
	local count
	xml, count = xml:gsub(pattern, replacement, 1)
	assert(count == 1, "the session file has no " .. pattern)
end

replaceOnce("<Sources/>", function() return "<Sources>" .. table.concat(sources) .. "</Sources>" end)
replaceOnce("<Regions/>", function() return "<Regions>" .. region(firstId + 10, "voice", 1) .. "</Regions>" end)
replaceOnce('(<Playlist [^>]-name="voice"[^>]-)/>',
            function(head) return head .. ">" .. region(firstId + 11, "voice.1", 0) .. "</Playlist>" end)
replaceOnce("<Locations/>", function()
	return string.format('<Locations><Location id="%d" name="session" start="a0" end="%s" flags="IsSessionRange" ' ..
	                     'locked="0" timestamp="0" cue="0"/></Locations>', firstId + 20, length)
end)
-- New objects must not take the numbers given above.
replaceOnce('id%-counter="%d+"', function() return string.format('id-counter="%d"', firstId + 100) end)

f = assert(io.open(path, "w"))
f:write(xml)
f:close()
print("session=" .. path)
