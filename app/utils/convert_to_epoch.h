#pragma once

#include <cstdint>
#include <string>

namespace date_picker {

// The date picker's text as the service wants it: seconds since 1970 of local midnight of a
// "dd/MM/yyyy" date; 0 when the text is not such a date. Callers that must tell a bad date from
// 1 January 1970 check the text first.
int64_t convertToEpoch(const std::string& date);

}  // namespace date_picker
