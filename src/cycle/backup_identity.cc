#include "cycle/backup_identity.h"

#include <array>
#include <utility>

#include "cycle/identity_report.h"
#include "listing/listing_item_reader.h"
#include "listing/transfer_file.h"
#include "platform/hex.h"
#include "platform/operation_error.h"
#include "platform/terminal_safe_text.h"

namespace k731 {

namespace {

constexpr int kItemsBeforeTheMark = 1 + 3 * kTransferRecordCount;

// A value as shellValue writes it, taken off the front of `text`: plain up to a blank,
// or in single quotes with '\'' for a quote and \xhh for a byte.
std::string takeShellValue(std::string_view& text) {
  if (text.empty() || text[0] != '\'') {
    const std::size_t end = std::min(text.find(' '), text.size());
    std::string value(text.substr(0, end));
    text.remove_prefix(end);
    return value;
  }
  std::string value;
  std::size_t at = 1;
  while (at < text.size()) {
    if (text[at] == '\'') {
      if (text.substr(at, 4) != "'\\''") break;  // the end of the quotes
      value += '\'';
      at += 4;
    } else if (text.substr(at, 2) == "\\x" && at + 3 < text.size()) {
      value += static_cast<char>(hexValue(text.substr(at + 2, 2)));
      at += 4;
    } else {
      value += text[at++];
    }
  }
  text.remove_prefix(std::min(at + 1, text.size()));
  return value;
}

BackupIdentity identityFromLine(std::string_view line) {
  BackupIdentity identity;
  const std::array<std::pair<std::string_view, std::string*>, 3> fields = {{
      {"serial_number=", &identity.serialNumber},
      {"listing_code=", &identity.listingCode},
      {"structure_crc=", &identity.structureCrc},
  }};
  while (!line.empty()) {
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    bool known = false;
    for (const auto& [name, value] : fields) {
      if (!line.starts_with(name)) continue;
      line.remove_prefix(name.size());
      *value = takeShellValue(line);
      known = true;
    }
    if (!known) line.remove_prefix(std::min(line.find(' '), line.size()));
  }
  return identity;
}

}  // namespace

BackupIdentity backupIdentityOf(const ControllerIdentity& identity) {
  return {identity.serialNumberText, identity.listingCode, identity.structureCrcText};
}

std::string backupIdentityLine(const BackupIdentity& identity) {
  return std::string(kBackupIdentityMark) + " serial_number=" + shellValue(identity.serialNumber) +
         " listing_code=" + shellValue(identity.listingCode) +
         " structure_crc=" + shellValue(identity.structureCrc) + "\r\n";
}

std::optional<BackupIdentity> backupIdentityIn(std::string_view listing) {
  const std::string_view bytes = withoutByteOrderMark(listing);
  ListingItemReader reader(bytes);
  try {
    for (int item = 0; item < kItemsBeforeTheMark; ++item) reader.readListingItem();
  } catch (const OperationError&) {
    return std::nullopt;  // too short for a listing: its loading says so
  }
  std::string_view rest = bytes.substr(std::min(reader.offset(), bytes.size()));
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(kBackupIdentityMark)) {
      return identityFromLine(line.substr(kBackupIdentityMark.size()));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return std::nullopt;
}

namespace {

// A text the backup's line did not give is a "?".
std::string shownText(std::string_view text) {
  return text.empty() ? std::string("?") : terminalSafeText(text);
}

}  // namespace

std::string shownIdentity(const BackupIdentity& identity) {
  std::string code = identity.listingCode;
  if (code.size() == 7 && code[6] == ' ') code.pop_back();
  return shownText(identity.serialNumber) + " " + shownText(code) + " " +
         shownText(identity.structureCrc);
}

}  // namespace k731
