// The errors the hardware reported itself during the dashboard's current or last run, for the
// monitoring panel's counter and the outcome's list.

#include "web/dashboard.hpp"

namespace zirtavo::web {

Reply Dashboard::hardware_errors() const { return json_reply(hardware_errors_->to_json()); }

}  // namespace zirtavo::web
