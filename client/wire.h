// Byte-level I/O on the server connection and the framing of its messages.
//
// Every byte the client puts on or takes off the connection passes through
// these helpers, so that no caller deals with partial transfers itself.
#pragma once

#include "bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Whether the server can still be reached. An upload that finds it gone ends
// the command loop, and the run then ends with the failure status.
enum class Link { open, lost };

// Sends all `length` bytes, going on after partial sends and interruptions.
// A connection the peer has closed yields false instead of SIGPIPE.
bool send_all(int fd, const std::uint8_t* data, std::size_t length);
bool send_all(int fd, const Bytes& data);

// Receives exactly `length` bytes, never asking for more than are still
// missing. False when the peer ends the stream or the receive fails first.
bool receive_exact(int fd, std::uint8_t* data, std::size_t length);

// One receive of at most `capacity` bytes; 0 when the stream has ended or the
// receive failed.
std::size_t receive_once(int fd, std::uint8_t* data, std::size_t capacity);

// Takes and drops every byte that has already arrived, without waiting for
// more.
void discard_received(int fd);

// Text as the server expects it: its bytes, unchanged, then one NUL. Made at
// its final size, so no shorter copy of a secret text is left behind.
Bytes wire_text(std::string_view text);

// A byte count as eight bytes, least significant first, whatever the host order.
std::array<std::uint8_t, 8> wire_byte_count(std::uint64_t count);
