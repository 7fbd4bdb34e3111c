#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace k731sim {

/// The memory a controller holds after a listing was loaded into it, for a simulator
/// that starts with values of its own (--memory-from): line 1 the start address
/// (&Hhex or decimal), then one "size,name,value" line per record, value in decimal,
/// stored most significant byte first from the start address on. CR LF or LF line
/// ends; records of size 0 hold nothing; a loader backup's last line ("K731 backup of
/// ...", whose controller it is) ends the records. Throws std::invalid_argument for a line this
/// simple reading does not take.
std::map<std::uint16_t, std::uint8_t> listingMemory(std::string_view listing);

}  // namespace k731sim
