#pragma once

// A file under /proc, read whole. A process that ends while its file is read fails the read:
// it then reads as gone, an empty text.
#include <fstream>
#include <iterator>
#include <string>

inline std::string readProcFile (const std::string& path)
{
    try
    {
        std::ifstream in (path, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    }
    catch (const std::ios_base::failure&)
    {
        return {};
    }
}
