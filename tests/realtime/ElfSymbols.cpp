/*
 * Maps a code address to the file it was loaded from and the function that contains it. placeOf
 * asks dladdr for the object, then reads that ELF file's function symbols into a SymbolTable, once
 * per path, under a mutex. For position-independent files it turns the address into an offset from
 * the load base before a binary search. The file's full symbol table also names functions that
 * dladdr, limited to exported symbols, cannot. dladdr's own name is used only when the table has
 * no match.
 */
#include "ElfSymbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rtcheck
{
    namespace
    {
        struct Symbol
        {
            std::uintptr_t start = 0, size = 0;
            std::string name;
        };

        // __cxa_demangle returns a malloc'd buffer that the unique_ptr frees. Any nonzero status,
        // such as for a plain C name, returns the name unchanged.
        std::string demangle (const char* name)
        {
            int status = 0;
            std::unique_ptr<char, void (*) (void*)> text (abi::__cxa_demangle (name, nullptr, nullptr, &status), std::free);
            return status == 0 && text != nullptr ? std::string (text.get()) : std::string (name);
        }

        // The function symbols of one ELF file, sorted by address.
        struct SymbolTable
        {
            bool positionIndependent = true;
            std::vector<Symbol> symbols;

            // If open, fstat, the size check or mmap fails, the table stays empty, so find returns
            // nullptr and placeOf falls back to dladdr. Names are copied into strings, so
            // unmapping after read is fine.
            explicit SymbolTable (const std::string& path)
            {
                const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    return;

                struct stat info {};
                if (::fstat (fd, &info) != 0 || info.st_size < (off_t) sizeof (Elf64_Ehdr))
                {
                    ::close (fd);
                    return;
                }

                const auto size = (std::size_t) info.st_size;
                void* mapped = ::mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
                ::close (fd);
                if (mapped == MAP_FAILED)
                    return;

                read (static_cast<const char*> (mapped), size);
                ::munmap (mapped, size);

                // Sorted by start address so that find can binary-search.
                std::sort (symbols.begin(), symbols.end(),
                           [] (const Symbol& a, const Symbol& b) { return a.start < b.start; });
            }

            // Accepts only 64-bit ELF, and only when the section header table lies inside the
            // mapped size.
            void read (const char* base, std::size_t size)
            {
                const auto* header = reinterpret_cast<const Elf64_Ehdr*> (base);
                if (std::memcmp (header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
                    return;
                if (header->e_shoff == 0 || header->e_shoff + (std::size_t) header->e_shnum * sizeof (Elf64_Shdr) > size)
                    return;

                // ET_DYN (shared objects and position-independent executables) stores symbol
                // values relative to the load base. Other types store absolute addresses.
                positionIndependent = header->e_type == ET_DYN;
                const auto* sections = reinterpret_cast<const Elf64_Shdr*> (base + header->e_shoff);

                // The full table when the file has one, else the dynamic one.
                for (const auto wanted : { SHT_SYMTAB, SHT_DYNSYM })
                {
                    for (int i = 0; i < header->e_shnum; ++i)
                    {
                        const auto& table = sections[i];
                        // sh_link names the table's string section; an index outside the section
                        // count would read past the section table.
                        if (table.sh_type != (Elf64_Word) wanted || table.sh_link >= header->e_shnum)
                            continue;

                        const auto& strings = sections[table.sh_link];
                        if (table.sh_offset + table.sh_size > size || strings.sh_offset + strings.sh_size > size)
                            continue;

                        const auto* entries = reinterpret_cast<const Elf64_Sym*> (base + table.sh_offset);
                        const auto count = table.sh_size / sizeof (Elf64_Sym);
                        for (std::size_t k = 0; k < count; ++k)
                        {
                            const auto& s = entries[k];
                            // Keeps only defined functions, whose value is nonzero, with a name
                            // offset inside the string section.
                            if (ELF64_ST_TYPE (s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name >= strings.sh_size)
                                continue;
                            symbols.push_back ({ (std::uintptr_t) s.st_value, (std::uintptr_t) s.st_size,
                                                 demangle (base + strings.sh_offset + s.st_name) });
                        }
                    }

                    // SHT_DYNSYM is read only when no SHT_SYMTAB section yielded a function, so
                    // the two are never mixed.
                    if (! symbols.empty())
                        return;
                }
            }

            // Take symbols at 0x1000 (size 0x40) and 0x2000. Address 0x1010 finds 0x1000. Address
            // 0x1050 lies past that symbol's end and returns nullptr. Address 0x800 lies before
            // every symbol and returns nullptr.
            const Symbol* find (std::uintptr_t address) const
            {
                auto it = std::upper_bound (symbols.begin(), symbols.end(), address,
                                            [] (std::uintptr_t a, const Symbol& s) { return a < s.start; });
                if (it == symbols.begin())
                    return nullptr;
                --it;
                // A symbol without a size (hand-written code) owns the gap up to the next one.
                if (it->size != 0 && address >= it->start + it->size)
                    return nullptr;
                return &*it;
            }
        };

        // Guards tables, because placeOf may be called from several threads.
        std::mutex tablesLock;
        // One table per file path, built on first use and kept, so each file is parsed at most
        // once.
        std::map<std::string, std::unique_ptr<SymbolTable>> tables;

        std::string executablePath()
        {
            char path[4096] {};
            // readlink does not null-terminate and returns -1 on failure, which yields an empty
            // path.
            const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
            return length > 0 ? std::string (path, (std::size_t) length) : std::string();
        }
    }

    Place placeOf (const void* address)
    {
        Dl_info info {};
        // A zero result means no loaded object contains the address, so an empty Place is
        // returned.
        if (::dladdr (address, &info) == 0)
            return {};

        std::string file = info.dli_fname != nullptr ? info.dli_fname : "";
        // The main program may appear under the name it was started by.
        if (file.empty() || ::access (file.c_str(), R_OK) != 0)
            file = executablePath();

        const std::lock_guard<std::mutex> guard (tablesLock);
        // operator[] inserts a null entry for a new path, which the next lines replace with a
        // parsed table.
        auto& table = tables[file];
        if (table == nullptr)
            table = std::make_unique<SymbolTable> (file);

        const auto a = reinterpret_cast<std::uintptr_t> (address);
        // For example, base 0x7f0000000000 and address 0x7f0000001234 give 0x1234, the form that
        // ET_DYN symbol values take.
        const auto offset = table->positionIndependent ? a - reinterpret_cast<std::uintptr_t> (info.dli_fbase) : a;

        Place place;
        place.file = file;
        // The parsed table wins; dladdr's nearest exported symbol is only the fallback.
        if (const auto* s = table->find (offset))
            place.function = s->name;
        else if (info.dli_sname != nullptr)
            place.function = demangle (info.dli_sname);
        return place;
    }
}
