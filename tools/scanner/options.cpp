/*
 * Turns the argument list into a ScannerOptions value, starting from the defaults in that struct.
 * A single pass splits each option into name and value, and small lambdas (flag, take, number)
 * consume the value and report success. The first problem ends the parse through fail, so ok is
 * set only after the whole list and the final cross-check have passed. Callers must look at ok
 * before they use the options, which may be half filled after an error.
 */
#include "options.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace tolvane::scanner {
namespace {

// The defaults quoted here repeat the initial values in ScannerOptions, and the ranges repeat the
// limits in ParseScannerOptions, so change them together.
const char kHelp[] =
    R"(Usage: tolvane-scanner [OPTION]... [BARCODE]...
A barcode scanner simulator. It creates a pseudo-terminal, links it as ports/COM<n> in
Tolvane's settings folder, so that the port appears as a plugged-in scanner would, and sends
each BARCODE followed by the terminator byte, paced like a 9600-baud serial line. Without
BARCODE arguments it reads barcodes from standard input, one per line. It prints what the
wedge sends back, one byte a line ("< t" keep-alive, "< F" feedback), and removes the link on
exit (end of input, Ctrl-C, SIGTERM), so the port vanishes as an unplugged scanner's does.

Options:
  --config-dir=DIR       Tolvane's settings folder; the link goes into DIR/ports/
                         (default: the folder the tolvane program uses)
  --port=N               COM port number, 1 to 255 (default 5)
  --terminator=N|none    byte sent after each barcode, 0 to 255 (default 13, CR)
  --baud=N               line speed that paces the bytes (default 9600: ~1.04 ms a byte)
  --split-at=K           pause after the first K characters of every barcode ...
  --gap-ms=N             ... for N milliseconds: the barcode arrives in two pieces. K equal
                         to a barcode's length holds back its terminator; a barcode
                         shorter than K goes without a pause
  --delay-ms=N           wait N milliseconds before each barcode (default 0)
  --wait-connect[=S]     send nothing before the wedge's first keep-alive byte; give up
                         with exit status 3 after S seconds (default: wait for ever)
  --linger-ms=N          after the last barcode, keep the port N milliseconds to see the
                         wedge's answers before the link goes (default 1000)
  --stay                 keep the port after the last barcode until Ctrl-C or SIGTERM
  --escapes              decode \xHH, \r, \n, \t, \e, \0 and \\ in barcodes
  -q, --quiet            no line per received byte; the summary only
  -h, --help             this text
  --version              the version

Output (standard output): "= ready COM5 -> /dev/pts/N", "= port opened" and
"= port closed" when the wedge opens or closes the port, "> BARCODE" once a barcode is
on the line, "< X" per received byte, and a closing "= sent ..." summary.
Exit status: 0 done, 1 I/O failure, 2 bad usage or the port is taken, 3 no connection.
)";

// Accepts plain decimal digits only. from_chars takes no leading blank or sign for an unsigned
// value and reports overflow, and the ptr check rejects trailing text: "12x" stops at the x and
// fails. With max 255, "255" passes and "256" does not.
std::optional<unsigned> ParseUnsigned(const std::string& text, unsigned max) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

}  // namespace

const char* ScannerHelpText() {
  return kHelp;
}

ParsedOptions ParseScannerOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  ScannerOptions& o = parsed.options;
  auto fail = [&](const std::string& message) {
    parsed.ok = false;
    parsed.error = message;
    return parsed;
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as barcodes. A barcode that begins with a dash, such
    // as -123, has to come after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      o.barcodes.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // Only the first equals sign splits, so --config-dir=/a=b gives the folder /a=b.
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // A flag given a value, as in --stay=1, is refused and not silently accepted.
    auto flag = [&](bool& target) {
      if (value) return false;
      target = true;
      return true;
    };
    // Options that take a value accept both --name=value and --name value.
    auto take = [&]() -> std::optional<std::string> {
      // Taking the next argument advances the outer loop's index, so it is not parsed again. It is
      // taken whatever it looks like: in "--port --stay" the value is "--stay", which then fails
      // as a number.
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // The target keeps its earlier value when the text is missing or is not a number up to max.
    auto number = [&](unsigned max, unsigned& target) {
      const auto text = take();
      if (!text) return false;
      const auto n = ParseUnsigned(*text, max);
      if (!n) return false;
      target = *n;
      return true;
    };
    bool good = true;
    if (name == "-h" || name == "--help") {
      good = flag(o.help);
    } else if (name == "--version") {
      good = flag(o.version);
    } else if (name == "-q" || name == "--quiet") {
      good = flag(o.quiet);
    } else if (name == "--stay") {
      good = flag(o.stay);
    } else if (name == "--escapes") {
      good = flag(o.escapes);
    } else if (name == "--wait-connect") {
      o.waitConnect = true;
      // The value is optional, so only the = form is read: in "--wait-connect 5" the 5 becomes a
      // barcode. The limit is one day, 86400 seconds.
      if (value) {
        const auto n = ParseUnsigned(*value, 24 * 3600);
        good = n.has_value();
        if (n) o.waitConnectSeconds = *n;
      }
    } else if (name == "--config-dir") {
      const auto text = take();
      good = text && !text->empty();
      if (good) o.configDir = *text;
    } else if (name == "--port") {
      unsigned port = 0;
      // The upper bound is checked while parsing and the lower one afterwards; a rejected port may
      // still be stored, but fail follows below.
      good = number(255, port) && port >= 1;
      o.port = static_cast<int>(port);
    } else if (name == "--terminator") {
      const auto text = take();
      if (text && *text == "none") {
        o.terminator = kNoTerminator;
      } else {
        // Missing text and a bad number both end up as an empty n, and so as an error.
        const auto n = text ? ParseUnsigned(*text, 255) : std::nullopt;
        good = n.has_value();
        if (n) o.terminator = static_cast<int>(*n);
      }
    } else if (name == "--baud") {
      good = number(4'000'000, o.baud) && o.baud >= 50;
    } else if (name == "--split-at") {
      unsigned k = 0;
      // Zero is refused because a splitAt of 0 stands for "not given" in the check after the loop.
      good = number(255, k) && k >= 1;
      o.splitAt = static_cast<int>(k);
    } else if (name == "--gap-ms") {
      good = number(600'000, o.gapMs);
    } else if (name == "--delay-ms") {
      good = number(600'000, o.delayMs);
    } else if (name == "--linger-ms") {
      good = number(600'000, o.lingerMs);
    } else {
      return fail("unknown option " + arg);
    }
    if (!good) return fail("bad or missing value for " + name);
  }
  // A gap of 0 counts as not given: --split-at=3 --gap-ms=0 is refused, while --gap-ms=0 alone
  // passes.
  if ((o.splitAt > 0) != (o.gapMs > 0)) return fail("--split-at and --gap-ms go together");
  parsed.ok = true;
  return parsed;
}

}  // namespace tolvane::scanner
