#pragma once
// A request's head (request line and header fields) read from the bytes a connection received,
// before any byte of its body. Kept apart from the sockets, so its rules are tested on text.
//
// The head is read whole before it is judged: a head that breaks the syntax still gives the
// header fields that could be read, so that the reply can follow the pipeline's order (a wrong
// Host first, then the framing).

#include <cstddef>
#include <optional>
#include <string_view>

#include "web/reply.hpp"

namespace zirtavo::web {

struct RequestHead {
  // Method, raw target and header fields in order, each value without the blanks around it; no
  // body. In a head that breaks the syntax, only the lines of the form "name:value" whose name
  // is a token, kept even when the value holds a character not allowed there.
  Request request;
  // True when the whole head follows the syntax: "METHOD SP target SP HTTP/1.x", then field
  // lines "name: value", each line ended by CRLF.
  bool well_formed = false;
  // 10 or 11.
  unsigned version = 11;
  // Whether the client lets the connection carry another request after this one: for HTTP/1.1
  // unless "Connection" lists "close", for HTTP/1.0 only when it lists "keep-alive".
  bool keep_alive = false;
};

// The length of the head at the front of `bytes`, up to and including its empty line, or nothing
// while that line has not come. Lines end with a line feed (a carriage return before it is part
// of the ending); empty lines before the request line belong to the head.
std::optional<std::size_t> head_length(std::string_view bytes);

// head_length over bytes that arrive piece by piece: each call looks only at the bytes that came
// since the previous one, so a head sent one byte per packet costs work in its length, not in its
// square.
class HeadScanner {
 public:
  // The head's length once `received` holds its empty line, or nothing yet. `received` is
  // everything received since the last reset, the bytes of earlier calls unchanged at its front.
  std::optional<std::size_t> scan(std::string_view received);

  // Starts over for a head at the front of the next bytes.
  void reset() { *this = HeadScanner{}; }

  // How many bytes the calls since the last reset have looked at, all together.
  std::size_t bytes_looked_at() const { return looked_at_; }

 private:
  std::size_t next_ = 0;        // the first byte not looked at yet
  std::size_t line_start_ = 0;  // where the line being read starts
  bool leading_ = true;         // only empty lines so far
  std::size_t looked_at_ = 0;
};

// Reads `text`: a whole head as head_length measured it, or the front of a head that reached
// the size limit without its empty line (never well formed; its unfinished last line is left
// out).
RequestHead parse_head(std::string_view text, bool complete = true);

}  // namespace zirtavo::web
