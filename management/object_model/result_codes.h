/*
 * Defines the signed 32-bit codes with which the service reports success or failure; a failure
 * code goes to Raise along with a message. The failure codes have the top bit set, so a test for a
 * negative value tells them from S_OK.
 */
#pragma once
// The management service's result codes (32-bit, negative when seen as signed).

#include <cstdint>

namespace kestrow::wbem {

// The failure literals are too large for a signed 32-bit integer, so they come in unsigned and
// keep their bits: 0x80041002 becomes -2147217406.
inline constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

inline constexpr std::int32_t S_OK = 0;
inline constexpr std::int32_t E_FAILED = Code(0x80041001);
inline constexpr std::int32_t E_NOT_FOUND = Code(0x80041002);
inline constexpr std::int32_t E_ACCESS_DENIED = Code(0x80041003);
inline constexpr std::int32_t E_PROVIDER_FAILURE = Code(0x80041004);
inline constexpr std::int32_t E_TYPE_MISMATCH = Code(0x80041005);
inline constexpr std::int32_t E_OUT_OF_MEMORY = Code(0x80041006);
inline constexpr std::int32_t E_INVALID_PARAMETER = Code(0x80041008);
inline constexpr std::int32_t E_NOT_SUPPORTED = Code(0x8004100C);
inline constexpr std::int32_t E_INVALID_NAMESPACE = Code(0x8004100E);
inline constexpr std::int32_t E_INVALID_CLASS = Code(0x80041010);
inline constexpr std::int32_t E_INVALID_QUERY = Code(0x80041017);
inline constexpr std::int32_t E_INVALID_QUERY_TYPE = Code(0x80041018);
inline constexpr std::int32_t E_CALL_CANCELLED = Code(0x80041032);
inline constexpr std::int32_t E_INVALID_METHOD = Code(0x8004102E);
inline constexpr std::int32_t E_INVALID_OBJECT_PATH = Code(0x8004103A);
inline constexpr std::int32_t E_INVALID_SYNTAX = Code(0x80041021);  // a malformed moniker
inline constexpr std::int32_t E_SERVER_UNAVAILABLE = Code(0x800706BA);  // another machine

}  // namespace kestrow::wbem
