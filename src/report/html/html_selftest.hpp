#pragma once
// The self-test's result in HTML, French throughout: a section that a report page can hold,
// and a printable page of its own (self-contained: no script, nothing fetched, styles inline).

#include <string>

#include "report/selftest_result.hpp"

namespace zirtavo {

// One <section> with the verdict and a table of every verifier. Every text is escaped.
std::string html_selftest_section(const SelfTestResult& result);

// The page of `selftest --html`, in the frame of a run's report: the machine, the start and end,
// the id and "Page i / N" on every printed page.
std::string html_selftest(const SelfTestResult& result);

// The self-test's id: the first 12 hexadecimal digits of the SHA-256 of its JSON text as the
// program prints and saves it.
std::string selftest_id(const SelfTestResult& result);

}  // namespace zirtavo
