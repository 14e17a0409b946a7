#include "foundation/hashing/key_digest.h"

#include "foundation/text_format.h"

namespace vell {

std::string KeyDigestHex(std::string_view text) { return FormatHex(KeyDigest(text), 16); }

}  // namespace vell
