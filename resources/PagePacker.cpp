// Build step: gzip-compresses the page and scrambles it into the resource the editor serves.
//   PagePacker <page.html> <output>
#include "resources/PageScramble.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
bool gzipCompress (const std::vector<uint8_t>& input, std::vector<uint8_t>& output)
{
    z_stream stream {};
    // windowBits 15 + 16 asks zlib for a gzip header and trailer rather than a zlib wrapper.
    if (deflateInit2 (&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;

    output.resize (deflateBound (&stream, (uLong) input.size()) + 64);
    stream.next_in = const_cast<Bytef*> (input.data());
    stream.avail_in = (uInt) input.size();
    stream.next_out = output.data();
    stream.avail_out = (uInt) output.size();

    const int result = deflate (&stream, Z_FINISH);
    output.resize (stream.total_out);
    deflateEnd (&stream);
    return result == Z_STREAM_END;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: PagePacker <page.html> <output>\n");
        return 2;
    }

    std::ifstream in (argv[1], std::ios::binary);
    if (! in)
    {
        std::fprintf (stderr, "PagePacker: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> page ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // An empty page would be served as no page at all; refuse it at build time instead.
    if (page.empty())
    {
        std::fprintf (stderr, "PagePacker: %s is empty\n", argv[1]);
        return 1;
    }

    std::vector<uint8_t> packed;
    if (! gzipCompress (page, packed))
    {
        std::fprintf (stderr, "PagePacker: compression failed\n");
        return 1;
    }
    scramblePageBytes (packed.data(), packed.size());

    std::ofstream out (argv[2], std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (packed.data()), (std::streamsize) packed.size());
    if (! out)
    {
        std::fprintf (stderr, "PagePacker: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
