#include "processor/TextNesting.h"

#include <algorithm>

namespace
{
using Chars = juce::String::CharPointerType;

bool startsWith (Chars p, const char* prefix)
{
    return p.compareUpTo (juce::CharPointer_ASCII (prefix), (int) strlen (prefix)) == 0;
}

// Moves past the next end marker, or to the text's end when there is none.
void skipPast (Chars& p, const char* end)
{
    const auto at = p.indexOf (juce::CharPointer_ASCII (end));
    if (at < 0)
        p = p.findTerminatingNull();
    else
        p += at + (int) strlen (end);
}

// Moves past the quote that closes the one just read; a backslash takes the next character
// with it where escapes apply.
void skipQuoted (Chars& p, juce::juce_wchar quote, bool escapes)
{
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        if (c == quote)
            return;
        if (escapes && c == '\\' && ! p.isEmpty())
            ++p;
    }
}
} // namespace

bool isJsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The parser reads strings in either quote; brackets inside them are text.
        if (c == '"' || c == '\'')
            skipQuoted (p, c, true);
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            depth = std::max (0, depth - 1);
    }
    return true;
}

bool isXmlNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith (p, "<!--"))
            skipPast (p, "-->");
        else if (startsWith (p, "<![CDATA["))
            skipPast (p, "]]>");
        else if (startsWith (p, "<!"))
            return false;
        else if (startsWith (p, "<?"))
            skipPast (p, "?>");
        else if (startsWith (p, "</"))
        {
            depth = std::max (0, depth - 1);
            skipPast (p, ">");
        }
        else
        {
            // A start tag runs to its ">", past quoted values and past the comments that the
            // parser skips between attributes; "/>" right before it closes the element at once.
            ++p;
            juce::juce_wchar previous = 0;
            bool closed = false;
            while (! p.isEmpty())
            {
                if (startsWith (p, "<!--"))
                {
                    skipPast (p, "-->");
                    previous = 0;
                    continue;
                }
                if (startsWith (p, "<?"))
                {
                    skipPast (p, "?>");
                    previous = 0;
                    continue;
                }
                const auto c = p.getAndAdvance();
                if (c == '"' || c == '\'')
                    skipQuoted (p, c, false);
                else if (c == '>')
                {
                    closed = previous == '/';
                    break;
                }
                previous = c;
            }
            if (! closed && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}
