#include "records/service_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace k731 {
namespace {

// A cycle that went through without anything unusual in its texts.
ServiceRecord plainRecord() {
  ServiceRecord record;
  record.start = LocalTime{2026, 12, 24, 10, 15, 3, 3600};
  record.end = LocalTime{2026, 12, 24, 10, 15, 12, 3600};
  record.port = "/dev/ttyUSB0";
  record.listingCode = "518244 ";
  record.serialNumber = "A1B2C3D4E5";
  record.structureCrc = "1F2E";
  record.modificationLevel = "MOD0000003";
  record.vref = "120";
  record.ve = "045";
  record.modelChoice = 1;
  record.listingFile = "518244.txt";
  record.recordsLoaded = 154;
  record.differences = 0;
  record.outcome = CycleOutcome::kVerifyOk;
  record.duration = std::chrono::milliseconds(9040);
  record.loaderVersion = "k731-loader 1.0.0";
  record.transferCopy = "20261224T101503+0100-A1B2C3D4E5.transfer.txt";
  record.reportCopy = "20261224T101503+0100-A1B2C3D4E5.verif.txt";
  record.workstation = "bench-3";
  return record;
}

constexpr const char* kTimes = "2026-12-24T10:15:03+01:00,2026-12-24T10:15:12+01:00,";
// The columns after the outcome in the plain record: no variant, the duration, the
// kind, no backup, the version, the two copies, not forced, the workstation and no cause.
constexpr const char* kTail =
    ",,9.0,load,,k731-loader 1.0.0,20261224T101503+0100-A1B2C3D4E5.transfer.txt,"
    "20261224T101503+0100-A1B2C3D4E5.verif.txt,,bench-3,\r\n";

TEST(ServiceRecordRow, FieldsAreQuotedAndTheControllersBytesShownAsOnTheConsole) {
  struct Case {
    const char* what;
    void (*change)(ServiceRecord&);
    const char* row;  // after the two times, up to the outcome
  };
  const Case cases[] = {
      {"plain texts stand as they are", [](ServiceRecord&) {},
       "/dev/ttyUSB0,518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,"
       "verify-ok"},
      {"a comma quotes the field", [](ServiceRecord& r) { r.port = "/dev/a,b"; },
       "\"/dev/a,b\",518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,"
       "verify-ok"},
      {"a quote is doubled inside quotes",
       [](ServiceRecord& r) { r.serialNumber = "AB\"CD\"EF,G"; },
       "/dev/ttyUSB0,518244,\"AB\"\"CD\"\"EF,G\",1F2E,MOD0000003,120,045,MX40,518244.txt,154,"
       "0,verify-ok"},
      {"a controller's CR, LF, TAB and NUL are glyphs, never line ends",
       [](ServiceRecord& r) { r.serialNumber = std::string("1\r2\n3\t4\0005", 9); },
       "/dev/ttyUSB0,518244,1♪2◙3○4 5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,"
       "verify-ok"},
      {"8-bit controller bytes are code page 437 glyphs in UTF-8",
       [](ServiceRecord& r) {
         r.listingCode = "\x81\xE9\xFF\x7F\x01";
         r.structureCrc = "\xC9\xCD\xBB";
       },
       "/dev/ttyUSB0,üΘ\xC2\xA0⌂☺,A1B2C3D4E5,╔═╗,MOD0000003,120,045,MX40,518244.txt,154,0,"
       "verify-ok"},
      {"a UTF-8 port is kept; one that is not shows its bytes as glyphs",
       [](ServiceRecord& r) {
         r.port = "/dev/pörta";
         r.listingFile = "list\xE9.txt";
       },
       "/dev/pörta,518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,listΘ.txt,154,0,"
       "verify-ok"},
      {"a line end in the port cannot break the row either",
       [](ServiceRecord& r) { r.port = "/dev/a\r\nb"; },
       "/dev/a♪◙b,518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,"
       "verify-ok"},
      {"an error box before any model was chosen; its number goes with it",
       [](ServiceRecord& r) {
         r.modelChoice = 0;
         r.listingFile.clear();
         r.recordsLoaded = 0;
         r.differences.reset();
         r.outcome = CycleOutcome::kErrorBox;
         r.errorNumber = 61;
       },
       "/dev/ttyUSB0,518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,,,0,,error 61"},
      {"model 2, differences counted, the verdict failed",
       [](ServiceRecord& r) {
         r.modelChoice = 2;
         r.listingFile = "2207K4B.txt";
         r.differences = 3;
         r.outcome = CycleOutcome::kVerifyFailed;
       },
       "/dev/ttyUSB0,518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX180,2207K4B.txt,154,3,"
       "verify-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceRecord record = plainRecord();
    c.change(record);
    EXPECT_EQ(std::string(kTimes) + c.row + kTail, serviceRecordRow(record));
  }
}

// The columns a script reads the cycle from: the variant apart from the listing code,
// an empty count of differences where no read-back ran to its end (0 means read back
// and equal), and what was kept.
TEST(ServiceRecordRow, SaysWhatTheCycleDidAndKept) {
  struct Case {
    const char* what;
    void (*change)(ServiceRecord&);
    const char* row;  // after the two times and the port
  };
  const Case cases[] = {
      {"a variant character stands in its own column",
       [](ServiceRecord& r) { r.listingCode = "518244B"; },
       "518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,verify-ok,B,9.0,load,,"
       "k731-loader 1.0.0,20261224T101503+0100-A1B2C3D4E5.transfer.txt,"
       "20261224T101503+0100-A1B2C3D4E5.verif.txt,,bench-3,\r\n"},
      {"a loading cut short by the line: no read-back, no copies, the whole cause",
       [](ServiceRecord& r) {
         r.recordsLoaded = 99;
         r.differences.reset();
         r.outcome = CycleOutcome::kErrorBox;
         r.errorNumber = 24;
         r.transferCopy.clear();
         r.reportCopy.clear();
         r.cause = "24: device timeout: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
       },
       "518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,99,,error 24,,9.0,load,,"
       "k731-loader 1.0.0,,,,bench-3,"
       "24: device timeout: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\r\n"},
      {"refused after the listing code: the rest was never read",
       [](ServiceRecord& r) {
         ServiceRecord refused;
         refused.start = r.start;
         refused.end = r.end;
         refused.duration = std::chrono::milliseconds(1949);
         refused.port = r.port;
         refused.listingCode = "2207k4 ";
         refused.outcome = CycleOutcome::kRefused;
         refused.loaderVersion = "k731-loader 1.0.0";
         refused.cause = "listing code \"2207k4 \" is neither 518244 nor 2207K4";
         r = refused;
       },
       "2207k4,,,,,,,,0,,refused,,1.9,load,,k731-loader 1.0.0,,,,,"
       "\"listing code \"\"2207k4 \"\" is neither 518244 nor 2207K4\"\r\n"},
      {"a verification without loading, with the backup kept before",
       [](ServiceRecord& r) {
         r.kind = CycleKind::kVerifyOnly;
         r.recordsLoaded = 0;
         r.backupFile = "backup/20261224T101503+0100-A1B2C3D4E5.bak";
       },
       "518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,0,0,verify-ok,,9.0,"
       "verify-only,backup/20261224T101503+0100-A1B2C3D4E5.bak,k731-loader 1.0.0,"
       "20261224T101503+0100-A1B2C3D4E5.transfer.txt,20261224T101503+0100-A1B2C3D4E5.verif.txt,"
       ",bench-3,\r\n"},
      {"a backup of another controller loaded with --force says so at the end",
       [](ServiceRecord& r) {
         r.modelChoice = 0;
         r.listingFile = "/srv/b/20261224T101503+0100-SN01234567.before.txt";
         r.forced = true;
       },
       "518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,,"
       "/srv/b/20261224T101503+0100-SN01234567.before.txt,154,0,verify-ok,,9.0,load,,"
       "k731-loader 1.0.0,20261224T101503+0100-A1B2C3D4E5.transfer.txt,"
       "20261224T101503+0100-A1B2C3D4E5.verif.txt,yes,bench-3,\r\n"},
      {"a copy that could not be kept says its error; the second name of a same-second cycle",
       [](ServiceRecord& r) {
         r.transferCopy = "20261224T101503+0100-A1B2C3D4E5-2.transfer.txt";
         r.reportCopy = "error 61";
       },
       "518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,verify-ok,,9.0,load,,"
       "k731-loader 1.0.0,20261224T101503+0100-A1B2C3D4E5-2.transfer.txt,error 61,,bench-3,\r\n"},
      {"a cause of two lines stays one field, its lines joined; a cause may hold commas",
       [](ServiceRecord& r) {
         r.outcome = CycleOutcome::kNoResponse;
         r.cause = "CONTROLLER DOES NOT RESPOND to register 407 read\nattempts 1, 2 and 3: no reply";
       },
       "518244,A1B2C3D4E5,1F2E,MOD0000003,120,045,MX40,518244.txt,154,0,no-response,,9.0,load,,"
       "k731-loader 1.0.0,20261224T101503+0100-A1B2C3D4E5.transfer.txt,"
       "20261224T101503+0100-A1B2C3D4E5.verif.txt,,bench-3,"
       "\"CONTROLLER DOES NOT RESPOND to register 407 read; attempts 1, 2 and 3: no reply\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceRecord record = plainRecord();
    c.change(record);
    EXPECT_EQ(std::string(kTimes) + "/dev/ttyUSB0," + c.row, serviceRecordRow(record));
  }
}

// What a controller or the workstation sends can never become a formula in a
// spreadsheet; counts, and VREF and VE that read as integers, stay numbers.
TEST(ServiceRecordRow, NoFieldIsAFormula) {
  ServiceRecord record = plainRecord();
  record.port = "@port";
  record.listingCode = "=51824=";
  record.serialNumber = "=2+5*cmd|A";
  record.structureCrc = "+HYP";
  record.modificationLevel = "-2+3+cmd|A";
  record.vref = "-12";
  record.ve = "+1-";
  record.listingFile = "'quoted";
  record.backupFile = "@SUM(1+9)A";
  record.cause = "-cause";
  EXPECT_EQ(std::string(kTimes) +
                "'@port,'=51824,'=2+5*cmd|A,'+HYP,'-2+3+cmd|A,-12,'+1-,MX40,''quoted,154,0,"
                "verify-ok,'=,9.0,load,'@SUM(1+9)A,k731-loader 1.0.0,"
                "20261224T101503+0100-A1B2C3D4E5.transfer.txt,"
                "20261224T101503+0100-A1B2C3D4E5.verif.txt,,bench-3,'-cause\r\n",
            serviceRecordRow(record));

  struct Case {
    std::string text;
    std::string safe;
  };
  const Case cases[] = {
      {"=1+2", "'=1+2"}, {"+1", "'+1"}, {"-1", "'-1"}, {"@A1", "'@A1"},
      {"\tx", "'\tx"},   {"\rx", "'\rx"}, {"'x", "''x"}, {"x=1", "x=1"},
      {" =1", " =1"},    {"", ""},       {"1-2", "1-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.safe, spreadsheetSafe(c.text));
  }
  record.serialNumber = "=1,2\"3";
  EXPECT_NE(std::string::npos, serviceRecordRow(record).find(",\"'=1,2\"\"3\","))
      << "the quote goes inside the CSV quoting";
}

TEST(DurationText, TenthsOfASecondRoundedHalfUp) {
  struct Case {
    long long milliseconds;
    const char* text;
  };
  const Case cases[] = {{0, "0.0"},       {49, "0.0"},       {50, "0.1"},   {949, "0.9"},
                        {950, "1.0"},     {7349, "7.3"},     {7350, "7.4"}, {125000, "125.0"},
                        {86400000, "86400.0"}, {-5, "0.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(c.text, durationText(std::chrono::milliseconds(c.milliseconds)));
  }
}

TEST(ServiceRecordRow, HasTheHeadersColumns) {
  EXPECT_EQ(
      "start,end,port,listing_code,serial_number,structure_crc,modification_level,vref,ve,"
      "model,listing_file,records_loaded,differences,outcome,variant,duration_s,kind,"
      "backup_file,loader_version,transfer_copy,report_copy,forced,workstation,cause\r\n",
      serviceRecordHeader());
  auto columns = [](const std::string& line) {
    return std::count(line.begin(), line.end(), ',') + 1;
  };
  EXPECT_EQ(columns(serviceRecordHeader()), columns(serviceRecordRow(plainRecord())));
}

// Whatever bytes a controller or a device path holds, the only line end of a row is its
// last: a reader of the file can always tell where a row ends.
TEST(ServiceRecordRow, EndsWithItsOnlyLineEndForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    ServiceRecord record = plainRecord();
    record.serialNumber = std::string(10, static_cast<char>(byte));
    record.port = "/dev/x" + std::string(1, static_cast<char>(byte));
    record.cause = "two\nlines " + std::string(1, static_cast<char>(byte));
    const std::string row = serviceRecordRow(record);
    EXPECT_EQ(row.size() - 2, row.find_first_of("\r\n"));
    EXPECT_EQ("\r\n", row.substr(row.size() - 2));
  }
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"", ""},
      {" 518244 ", " 518244 "},  // blanks are part of the field, unquoted
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"lf\n", "\"lf\n\""},
      {"ü;Θ", "ü;Θ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.field, csvField(c.text));
  }
}

TEST(WorkstationText, KeepsOnlyPlainUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII", "/dev/ttyS1", "/dev/ttyS1"},
      {"two, three and four byte forms", "ö€😀", "ö€😀"},
      {"a lone continuation byte", "a\x80", "aÇ"},
      {"an overlong slash", "\xC0\xAF", "└»"},
      {"an overlong slash in three bytes", "\xE0\x80\xAF", "αÇ»"},
      {"an overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", "≡Å┐┐"},
      {"a surrogate", "\xED\xA0\x80", "φáÇ"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "⌠ÉÇÇ"},
      {"a sequence cut short", "\xE2\x82", "Γé"},
      {"a lead byte where a continuation belongs", "\xF1\xC2\x9B\x80", "±┬¢Ç"},
      {"a C1 control", "\xC2\x85", "┬à"},
      {"DEL", "a\x7F", "a⌂"},
      {"TAB", "a\tb", "a○b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, workstationText(c.bytes));
  }
}

TEST(KeptCopyNames, AreFileNameSafe) {
  struct Case {
    std::string serial;
    std::string safe;
  };
  const Case cases[] = {
      {"A1b2-C_3d4", "A1b2-C_3d4"},
      {"12/45\\78:0", "12_45_78_0"},
      {"a b.c*d?e", "a_b_c_d_e"},
      {std::string("\0\n\xFF\x81\xC3\xA9", 6), "______"},  // each byte one '_'
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(c.safe, fileNameSafe(c.serial));
  }
  const LocalTime start{2026, 12, 24, 10, 15, 3, 3600};
  EXPECT_EQ("20261224T101503+0100-A1_2_C3D4", keptCopyStem(start, "A1/2:C3D4"));
  EXPECT_EQ("20261224T101503+0100-A1_2_C3D4", keptCopyStem(start, "A1/2:C3D4", 1));
  EXPECT_EQ("20261224T101503+0100-A1_2_C3D4-2", keptCopyStem(start, "A1/2:C3D4", 2));
  EXPECT_EQ("20261224T101503+0100--12", keptCopyStem(start, "", 12));
}

TEST(LocalTimeTexts, CarryTheOffsetInForce) {
  struct Case {
    LocalTime time;
    const char* iso;
    const char* fileName;
  };
  const Case cases[] = {
      {{2026, 12, 24, 10, 15, 3, 3600}, "2026-12-24T10:15:03+01:00", "20261224T101503+0100"},
      {{2026, 7, 1, 0, 0, 0, 0}, "2026-07-01T00:00:00+00:00", "20260701T000000+0000"},
      {{2027, 1, 9, 23, 59, 59, -5 * 3600}, "2027-01-09T23:59:59-05:00", "20270109T235959-0500"},
      {{2026, 3, 5, 8, 7, 6, -(3 * 3600 + 30 * 60)},
       "2026-03-05T08:07:06-03:30",
       "20260305T080706-0330"},
      {{2026, 3, 5, 8, 7, 6, 5 * 3600 + 45 * 60},
       "2026-03-05T08:07:06+05:45",
       "20260305T080706+0545"},
      {{1890, 1, 1, 0, 0, 0, 19 * 60 + 32},
       "1890-01-01T00:00:00+00:19",  // seconds dropped
       "18900101T000000+0019"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(c.iso, isoText(c.time));
    EXPECT_EQ(c.fileName, fileNameTimeText(c.time));
  }
}

TEST(OutcomeText, NamesEveryEnd) {
  EXPECT_EQ("verify-ok", outcomeText(CycleOutcome::kVerifyOk));
  EXPECT_EQ("verify-failed", outcomeText(CycleOutcome::kVerifyFailed));
  EXPECT_EQ("error 61", outcomeText(CycleOutcome::kErrorBox, 61));
  EXPECT_EQ("error 5", outcomeText(CycleOutcome::kErrorBox, 5));
  EXPECT_EQ("aborted", outcomeText(CycleOutcome::kAborted));
  EXPECT_EQ("interrupted", outcomeText(CycleOutcome::kInterrupted));
  EXPECT_EQ("no-response", outcomeText(CycleOutcome::kNoResponse));
  EXPECT_EQ("identified", outcomeText(CycleOutcome::kIdentified));
  EXPECT_EQ("refused", outcomeText(CycleOutcome::kRefused));
}

}  // namespace
}  // namespace k731
