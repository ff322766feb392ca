#pragma once

#include <juce_core/juce_core.h>

namespace lirovan::voices
{
// A voice's name is typed by a person and becomes a file name in the
// library. Names are text of 1 to 100 characters, without control
// characters and without space at either end, whose file name fits in
// 255 bytes; what they hold beyond that is theirs. Returns what is wrong with `name` ("is empty", ...),
// or nothing.
juce::String problemWithName (const juce::String& name);

// The file name a valid name is kept under: the name, with every
// character a file name cannot safely hold written as %XX (its UTF-8
// bytes in hex): path separators, '%' itself, the characters other
// systems refuse (: * ? " < > |) and a dot that would start or end the
// name or follow another dot; then ".json". It never holds a folder, never
// starts with a dot and never holds "..", and it reads back to the name.
juce::String fileNameFor (const juce::String& name);

// The name a file name stands for: its part before ".json" read back.
// Empty when it is not a name that fileNameFor makes (another
// extension, a bad %XX, or a character that should have been written as
// one): such a file is not the library's.
juce::String nameFromFileName (const juce::String& fileName);
}
