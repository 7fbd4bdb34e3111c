#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace k731sim {

/// The identity texts a controller answers with, as the loader puts them into the
/// transfer file it loads.
struct AnsweredIdentity {
  std::string crc;           ///< register 404: four hex digits
  std::string serial;        ///< register 323: ten characters
  std::string modification;  ///< register 325: ten characters
  std::string ve;            ///< register 310: decimal digits
  std::string vref;          ///< register 311: decimal digits
};

/// The values of the identity records of a controller the loader has loaded, by record
/// number: 2 the structure CRC read as hex, 20 to 24 the serial number and 25 to 29 the
/// modification level as words of two character codes (256 * first + second), 146 VE
/// and 147 VREF. A text the loader could not take (too short, VE not digits) gives no
/// value, and its records keep the listing's.
std::map<int, std::uint32_t> loadedIdentityValues(const AnsweredIdentity& identity);

/// True when `listing` has the loader's layout where a controller holds its identity:
/// records 2, 20 to 29, 146 and 147 there, each of 2 bytes, as in every listing the
/// loader loads. A memory written one record a byte has not.
bool holdsIdentityRecords(std::string_view listing);

/// The memory a controller holds after a listing was loaded into it, for a simulator
/// that starts with values of its own (--memory-from): line 1 the start address
/// (&Hhex or decimal), then one "size,name,value" line per record, value in decimal,
/// stored most significant byte first from the start address on; a record whose number
/// (from 1) `recordValues` holds gets that value instead. CR LF or LF line ends; records
/// of size 0 hold nothing; a loader backup's last line ("K731 backup of ...", whose
/// controller it is) ends the records. Throws std::invalid_argument for a line this simple reading
/// does not take.
std::map<std::uint16_t, std::uint8_t> listingMemory(
    std::string_view listing, const std::map<int, std::uint32_t>& recordValues = {});

}  // namespace k731sim
