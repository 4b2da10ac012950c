/*
 * Converts between bytes and unpadded URL-safe text. Encoding takes three bytes at a time and then
 * a shorter tail; both decoders size their buffer first and share one bit-accumulator loop,
 * differing only in the container they fill.
 */
#include "core/base64url.h"

#include <array>

namespace tovek::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_reverse() {
  // -1 marks characters outside the alphabet, so one lookup both validates and translates.
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();

// Decodes into any byte container; false on any character outside the alphabet, on a length that
// cannot come from the encoder, or on set bits that the encoder would have left zero.
template <typename Out>
bool decode_into(std::string_view text, Out& out) {
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  std::size_t produced = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    // At most 12 bits are pending here; older ones may shift out of the top because their bytes
    // are already stored.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[produced++] = static_cast<std::uint8_t>((acc >> bits) & 0xff);
    }
  }
  // "QQ" decodes to 0x41 with four zero bits left over. "QR" leaves 0001 and is refused, so no two
  // texts decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return false;
  return produced == text.size() * 3 / 4;
}

}  // namespace

std::string base64url_encode(ByteView bytes) {
  std::string out;
  // Rounds 4n/3 up: 1, 2 and 3 bytes need 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::optional<Bytes> base64url_decode(std::string_view text) {
  Bytes out(text.size() * 3 / 4);
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::optional<SecretBytes> base64url_decode_secret(std::string_view text) {
  SecretBytes out(text.size() * 3 / 4);
  // The loop writes by index, which SecretBytes lacks, so it gets the raw pointer. On failure the
  // destructor wipes whatever was decoded.
  std::uint8_t* data = out.data();
  if (!decode_into(text, data)) return std::nullopt;
  return out;
}

}  // namespace tovek::core
