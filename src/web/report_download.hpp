#pragma once
// The printable HTML report of a run as the dashboard hands it over: a download
// named after the run's host and start. Shared by the report of the last run
// and the reports of the journals that stopped abruptly; a pure function of its
// arguments, so it may be called off the serving thread.

#include "report/html/html_report.hpp"
#include "report/run_record.hpp"
#include "web/reply.hpp"

namespace zirtavo::web {

// The page of `record` with `context`; 500 with the dashboard's message when it
// cannot be written.
Reply html_report_download(const RunRecord& record, const PageContext& context);

}  // namespace zirtavo::web
