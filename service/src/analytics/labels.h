#pragma once
// Display names of the stored codes the reports and exports show; an unknown code is shown as it is.
#include <string>

namespace qvo::analytics {

std::string triggerLabel(const std::string& code);     // hand-over triggers
std::string senderLabel(const std::string& code);      // message senders
std::string flowStatusLabel(const std::string& code);  // flow run states
std::string ticketStatusLabel(const std::string& code);
std::string ticketPriorityLabel(const std::string& code);

} // namespace qvo::analytics
