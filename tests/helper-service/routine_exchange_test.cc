/*
 * Checks which requests count as routine and how ExchangeLog gathers exchanges into bursts with
 * one line each. Times are passed in as a start plus an offset, so quiet spells of seconds and a
 * watch of an hour are played without sleeping. The log writes through a callback into a vector,
 * which is then compared with the expected lines in order.
 */
#include "routine_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::service {
namespace {

using namespace std::chrono_literals;
using Clock = ExchangeLog::Clock;

TEST(IsRoutineRequest, IsTheStatusCommandAsTheProtocolReadsIt) {
  // The first field decides, after white space around it is trimmed and with its case kept:
  // "STATUS|extra" is routine, while "|STATUS" has an empty first field and is not.
  const struct {
    std::string request;
    bool routine;
  } cases[] = {
      {"STATUS", true},         {" STATUS\r\n", true}, {"STATUS|extra", true}, {"\xC2\xA0STATUS", true},
      {"status", false},        {"STATUSX", false},    {"STOP", false},        {"VERSION", false},
      {"", false},              {"|STATUS", false},    {"STAT\xFFUS", false},  {"START|U1RBVFVT|U1RBVFVT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_routine_request(c.request), c.routine) << c.request;
}

// One step of a server loop against the log, `at` after the start.
struct Step {
  // Names the ExchangeLog call a step makes. A step uses just the fields its call needs, so
  // {Step::EndAll} can leave the others at their defaults.
  enum Op { Count, Line, LineFor, EndDue, EndAll } op;
  Clock::duration at{};
  std::string who;
  Routine kind = Routine::NoRequest;
  std::string text;  // the reply of a status exchange, or the message of a line
};

Step count(Clock::duration at, std::string who, Routine kind, std::string reply = {}) {
  return {Step::Count, at, std::move(who), kind, std::move(reply)};
}
Step end_due(Clock::duration at) { return {Step::EndDue, at, {}, {}, {}}; }

TEST(ExchangeLog, WritesEachBurstAsOneLineWhenItEndsAndBeforeTheLinesAfterIt) {
  // The seconds in a line run from the first to the last exchange of the burst and are at least 1:
  // exchanges at 0 and 500 ms read "2 in 1 s", and those at 0, 1 and 2 s read "3 times in 2 s".
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  } cases[] = {
      {"a burst ends a quiet second after its last exchange",
       {count(0ms, "uid 7", Routine::NoRequest), count(500ms, "uid 7", Routine::NoRequest), end_due(1499ms),
        end_due(1500ms), end_due(5s)},
       {"Connections from uid 7 closed before a whole request: 2 in 1 s"}},
      {"the status watch's burst waits ten seconds, and a changed reply begins another",
       {count(0s, "uid 7", Routine::Status, "OK|Stopped"), count(1s, "uid 7", Routine::Status, "OK|Stopped"),
        count(2s, "uid 7", Routine::Status, "OK|Stopped"), count(3s, "uid 7", Routine::Status, "OK|Running|42"),
        end_due(12999ms), end_due(13s)},
       {"STATUS from uid 7 answered 3 times in 2 s: OK|Stopped",
        "STATUS from uid 7 answered 1 times in 1 s: OK|Running|42"}},
      {"a reply is escaped onto its one line",
       {count(0s, "S-1-5-21-1", Routine::Status, "OK|a\nb\x1b"), {Step::EndAll}},
       {"STATUS from S-1-5-21-1 answered 1 times in 1 s: OK|a\\nb\\x1B"}},
      {"a connection that sends nothing ends its burst only after the time it is given",
       {count(0s, "uid 7", Routine::TimedOut), count(5s, "uid 7", Routine::TimedOut), end_due(10999ms),
        end_due(11s)},
       {"Connections from uid 7 sent no request in time: 2 in 5 s"}},
      {"a line about one user ends that user's bursts only; a line of the loop's own ends all",
       {count(0s, "uid 7", Routine::NoRequest), count(0s, "uid 8", Routine::Refused),
        count(0s, "uid 8", Routine::Status, "OK|Stopped"), {Step::LineFor, 100ms, "uid 8", {}, "Client connected"},
        count(200ms, "uid 8", Routine::Refused), {Step::Line, 300ms, {}, {}, "accept failed"}},
       {"No room for another connection from uid 8: 1 refused in 1 s",
        "STATUS from uid 8 answered 1 times in 1 s: OK|Stopped", "Client connected",
        "Connections from uid 7 closed before a whole request: 1 in 1 s",
        "No room for another connection from uid 8: 1 refused in 1 s", "accept failed"}},
      {"bursts that end together are written in the order they began",
       {count(0s, "uid 9", Routine::NoRequest), count(100ms, "uid 10", Routine::NoRequest),
        count(200ms, "uid 1", Routine::TimedOut), {Step::EndAll}},
       {"Connections from uid 9 closed before a whole request: 1 in 1 s",
        "Connections from uid 10 closed before a whole request: 1 in 1 s",
        "Connections from uid 1 sent no request in time: 1 in 1 s"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> written;
    // The 5 s is the time a connection has to send its request. It delays the end of a timed-out
    // burst: with the last one at 5 s, the burst ends at 5 + 5 + 1 = 11 s and is still open at
    // 10999 ms.
    ExchangeLog log([&written](std::string_view line) { written.emplace_back(line); }, 5s);
    const Clock::time_point start = Clock::now();
    for (const Step& s : c.steps) {
      switch (s.op) {
        case Step::Count: log.count(s.who, s.kind, s.text, start + s.at); break;
        // line and line_for take no time, so the `at` of such a step has no effect; its place in
        // the list decides.
        case Step::Line: log.line(s.text); break;
        case Step::LineFor: log.line_for(s.who, s.text); break;
        case Step::EndDue: log.end_due(start + s.at); break;
        case Step::EndAll: log.end_all(); break;
      }
    }
    // Compares order as well as text, so a burst written after the line that should follow it
    // fails the case.
    EXPECT_EQ(written, c.lines) << c.what;
  }
}

// The watch asks every second for as long as TUN is on: a few lines an hour, each counting what it covers.
TEST(ExchangeLog, AnHourOfTheWatchIsALineEveryTenMinutes) {
  std::vector<std::string> written;
  ExchangeLog log([&written](std::string_view line) { written.emplace_back(line); }, 5s);
  const Clock::time_point start = Clock::now();
  constexpr int kSeconds = 3600;
  // Steady asking never leaves a quiet spell, so it is the length of a burst that ends it. The
  // asks at seconds 0 to 600 make the first line, 601 times in 600 s. Five such lines cover 3005
  // asks, and the remaining 595 make the sixth, which end_all writes.
  for (int s = 0; s < kSeconds; ++s) {
    log.count("uid 7", Routine::Status, "OK|Running|42", start + std::chrono::seconds(s));
    log.end_due(start + std::chrono::seconds(s));
  }
  log.end_all();
  // With no burst open there is no next end to wait for.
  EXPECT_FALSE(log.next_end().has_value());
  ASSERT_EQ(written.size(), 6u);
  long long answered = 0;
  const std::string head = "STATUS from uid 7 answered ";
  for (const auto& line : written) {
    ASSERT_TRUE(line.starts_with(head)) << line;
    answered += std::stoll(line.substr(head.size()));
    EXPECT_TRUE(line.ends_with(" s: OK|Running|42")) << line;
  }
  // The lines together count each ask exactly once, also where one burst ends and the next begins.
  EXPECT_EQ(answered, kSeconds);
  EXPECT_EQ(written.front(), "STATUS from uid 7 answered 601 times in 600 s: OK|Running|42");
}

}  // namespace
}  // namespace tv::service
