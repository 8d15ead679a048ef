/*
 * Builds the whole page before anything else, so a page that fails with a standard exception
 * becomes a plain 500 reply instead of a download.
 */
#include "web/report_download.hpp"

#include <exception>
#include <string>
#include <utility>

#include "platform/local_time.hpp"

namespace zirtavo::web {

Reply html_report_download(const RunRecord& record, const PageContext& context) {
  std::string body;
  try {
    body = html_report(record, context);
  } catch (const std::exception&) {
    return error(500, "Impossible de g\u00e9n\u00e9rer le rapport HTML.");
  }
  const Report& report = record.report;
  const std::string name = report_download_name(report, platform::local_time(report.started_at_unix_s));
  // Moving the body avoids a second copy of the page.
  return attachment(response("text/html; charset=utf-8", std::move(body)), name);
}

}  // namespace zirtavo::web
