// How an editing operation says that it refused to grow a record past the
// song's bounds (model/song_limits.h). Inside the engine only.
#pragma once

#include <string>

namespace ravlo::song_file_limits {

// Reports, as an error through the message handler (<ravlo/log.h>), that an
// editing operation refused to grow a record past the bounds:
// "OPERATION(): WHAT refused, WHY".
void report_refused(const char* operation, const std::string& what, const std::string& why);

}  // namespace ravlo::song_file_limits
