/*
 * Leaves all the escaping to base::EscapeControls and adds no rules.
 */
#include "server/log_text.h"

#include "base/quote.h"

namespace server {

std::string EscapeLogText(std::string_view text) { return base::EscapeControls(text, true); }

}  // namespace server
