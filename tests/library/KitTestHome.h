#pragma once

#include "library/KitFiles.h"
#include "processor/VornProcessor.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace juce
{
// Failures name the path, not the object's bytes.
inline void PrintTo (const File& file, std::ostream* os)
{
    *os << file.getFullPathName();
}
} // namespace juce

// Runs a test in a fresh HOME with its own kits folder, so that nothing it writes reaches the
// user's folders even when the test program is run by hand; the old environment comes back
// afterwards.
class ScopedEnvironment
{
public:
    // No value unsets the variable.
    ScopedEnvironment (const char* variable, std::optional<juce::String> value) : name (variable)
    {
        if (const char* old = std::getenv (variable))
            previous = juce::String (old);
        if (value)
            ::setenv (variable, value->toRawUTF8(), 1);
        else
            ::unsetenv (variable);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<juce::String> previous;
};

class KitTestHome
{
public:
    KitTestHome()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("vorn-kit-test-" + juce::Uuid().toString())),
          home ("HOME", root.getFullPathName()),
          kits ("KESTRUNE_KITS_FOLDER", root.getChildFile ("kits").getFullPathName())
    {
        root.createDirectory();
    }

    ~KitTestHome() { root.deleteRecursively(); }

    juce::File kitsFolder() const { return root.getChildFile ("kits"); }

    // Writes a file into the kits folder (LF line ends, as a kit file has them).
    juce::File writeKit (const juce::String& fileName, const juce::String& text) const
    {
        auto file = kitsFolder().getChildFile (fileName);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, "\n");
        return file;
    }

    // The names of every file directly in the kits folder, hidden ones included, sorted.
    juce::StringArray filesInKitsFolder() const
    {
        juce::StringArray names;
        for (const auto& f : kitsFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    const juce::File root;

private:
    ScopedEnvironment home, kits;
};

// A kit text with the given "params" members and header lines.
inline juce::String kitText (const juce::String& params,
                             const juce::String& product = "\"product\": \"Vorn\",",
                             const juce::String& extra = "\"version\": 1,")
{
    return "{\n  \"format\": \"kestrune-kit\",\n  " + extra + "\n  " + product + "\n  \"params\": {" + params + "}\n}\n";
}

// A parameter's value in its own units.
inline float valueOf (VornProcessor& p, const juce::String& id)
{
    return parameterValue (*findRangedParameter (p, id));
}

inline float defaultOf (VornProcessor& p, const juce::String& id)
{
    return parameterDefault (*findRangedParameter (p, id));
}

inline void setValue (VornProcessor& p, const juce::String& id, float value)
{
    auto* parameter = findRangedParameter (p, id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline size_t kitPosition (VornProcessor& p, const juce::String& id)
{
    return (size_t) p.getKitParameterIds().indexOf (id);
}
