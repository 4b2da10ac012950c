// What the soak's gateway expects back: one answer per request it sent (two for an id it sent twice),
// each with the code it should carry. Tells a lost, doubled, unasked-for or wrong answer apart.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace tovek::soak {

struct Expectation {
  std::string kind;  // what the request was, for the tally ("exec", "read", "bad_sig"...)
  // Empty: a success, whose result `check` must accept; else the failure's "code" and "message".
  std::string code;
  std::string message;
  std::function<bool(const core::json::object& result)> check;
};

class AnswerLedger {
 public:
  void expect(const std::string& id, Expectation expectation);
  // Takes one "res" message; false (with the reason in `problem`) for an answer nobody waits for or
  // one that is not what was expected.
  bool answer(const core::json::object& response, std::string& problem);

  std::size_t outstanding() const;
  std::size_t answered() const;
  // The ids still waiting for an answer, with what they were.
  std::string waiting() const;
  // "kind: count" for every kind answered, in name order.
  std::string tally() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Expectation>> waiting_;
  std::size_t outstanding_ = 0;
  std::size_t answered_ = 0;
  std::map<std::string, std::size_t> kinds_;
};

}  // namespace tovek::soak
