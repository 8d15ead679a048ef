#pragma once
// The self-test's result in HTML, French throughout: a section that a report page can hold,
// and a printable page of its own (self-contained: no script, nothing fetched, styles inline).

#include <string>

#include "report/selftest_result.hpp"

namespace zirtavo {

// One <section> with the verdict and a table of every verifier. Every text is escaped.
std::string html_selftest_section(const SelfTestResult& result);

// The page of `selftest --html`.
std::string html_selftest(const SelfTestResult& result);

}  // namespace zirtavo
