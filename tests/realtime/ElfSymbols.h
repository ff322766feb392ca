#pragma once

#include <string>

// Names a code address from the full symbol table of the file it belongs to
// (the executable or a loaded library such as the plug-in), including the
// functions that are not exported: backtrace_symbols() only sees the
// dynamic symbols, which leaves a plug-in's stack almost nameless.
namespace rtcheck
{
    struct Place
    {
        std::string function; // demangled; empty when unknown
        std::string file;     // the executable or library holding the address
    };

    Place placeOf (const void* address);
}
