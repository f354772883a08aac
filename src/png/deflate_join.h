// Joining independently compressed raw deflate streams into one stream.
//
// A compressor that only works on whole buffers (libdeflate) ends every output
// with a block marked final, and a decoder stops there. To let more blocks
// follow, that mark has to be cleared and the data brought to a byte boundary;
// the final block's position is only known by walking every block header and
// Huffman symbol before it, which is what this does (without producing output).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tovik {

/// Clears the final-block mark of a complete raw deflate stream and appends an
/// empty stored block (00 00 FF FF after the block header), so that the stream
/// ends on a byte boundary and another raw deflate stream may follow it.
/// Fails, leaving `stream` unchanged, when it is not one well-formed deflate
/// stream that ends in its last byte.
std::expected<void, std::string> make_deflate_joinable(std::vector<std::uint8_t>& stream);

}  // namespace tovik
