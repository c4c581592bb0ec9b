/*
 * Turns the simulator's command-line arguments into SimOptions and supplies its usage text.
 * ParseSimOptions walks the arguments once: it splits "--name=value" or takes the next argument as
 * the value, checks the name against the sets of value-taking options and flags, then validates
 * the value, with numbers going through ParseCount under a per-option limit. It stops at the first
 * bad argument with Error and a message, or at --help or --version. Fields already set by earlier
 * arguments keep their new values. A repeated option overwrites the earlier value, except
 * --drop-erase-reply, which accumulates.
 */
#include "sim/SimOptions.h"

#include <cctype>

#include "sim/ModuleSim.h"

namespace qv {

namespace {

// Inclusive upper bounds for --erase-ms and --read-delay-us: 600000 ms is ten minutes and 1000000
// us is one second.
constexpr uint32_t kMaxEraseMs = 600000;
constexpr uint32_t kMaxReadDelayUs = 1000000;

// Decimal, or hex with 0x; no sign, no trailing text, no overflow.
bool ParseCount(const std::string& text, uint64_t limit, uint32_t* value) {
  std::string digits = text;
  unsigned base = 10;
  // The size check means a bare "0x" stays decimal and then fails at the 'x'; "0x1F" becomes
  // digits "1F" in base 16.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  // At most 12 digits keep v far below 2^64 (twelve hex digits are under 2^48), so the
  // accumulation cannot wrap before the limit test.
  if (digits.empty() || digits.size() > 12) return false;
  uint64_t v = 0;
  for (char c : digits) {
    const unsigned char u = static_cast<unsigned char>(c);
    unsigned d;
    // Decimal digits are accepted in both bases; only base 16 goes on to accept letters.
    if (std::isdigit(u)) {
      d = static_cast<unsigned>(u - '0');
    } else if (base == 16 && std::isxdigit(u)) {
      // tolower makes 'F' and 'f' both 15.
      d = static_cast<unsigned>(std::tolower(u) - 'a' + 10);
    } else {
      return false;
    }
    v = v * base + d;
  }
  // The limit is inclusive; "1000001" for --read-delay-us is refused, while "1000000" is accepted.
  if (v > limit) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::string SimUsage() {
  return "usage: qv_sim [options]\n"
         "       qv_sim --make-demo-audio DIR    write a few demo WAV files into DIR\n"
         "       qv_sim --send SOCKET [COMMAND]  give a running module a command\n"
         "A simulated voice-playback module on a pseudo-terminal. Prints the device path on\n"
         "the first line, then serves until SIGTERM or SIGINT.\n"
         "\n"
         "options:\n"
         "  --firmware HEX     firmware version of the handshake reply (default 18)\n"
         "  --erase-ms N       milliseconds from a sector erase to its reply (default 45)\n"
         "  --flash-size BYTES flash size, whole 4096-byte sectors up to 16 MiB (default 8388608)\n"
         "  --image FILE       load the flash from FILE (if it exists), write it back at exit\n"
         "  --log FILE         one line per received frame and per protocol error\n"
         "  --echo             echo every received byte before any reply\n"
         "  --silent           never answer the handshake\n"
         "  --line-rate        pace both directions at 10 bits per byte of the line's baud rate\n"
         "  --drop-erase-reply N  never send the reply to the Nth sector erase (from 1; may be\n"
         "                     given more than once): a reply lost on the line\n"
         "  --control SOCKET   also take the commands below from other programs, through a\n"
         "                     unix socket made at SOCKET (removed at exit)\n"
         "  --read-delay-us N  a memory-read reply leaves N microseconds after the request's\n"
         "                     last byte has arrived (default 100); up to 0.1 ms later, as\n"
         "                     the simulator sleeps at least 0.1 ms between looks at the line\n"
         "  --read-filler      memory-read replies leave bytes 4..7 as filler (FF) instead of\n"
         "                     repeating the request's instruction and address\n"
         "  --help             this text\n"
         "  --version          the version of qv_sim\n"
         "\n"
         "commands on standard input, one per line (numbers in hex):\n"
         "  key P              send a keypad position\n"
         "  remote K1 K2 K3    send a wireless remote key code\n"
         "  report B           send a report byte\n"
         "  unplug / plug      go off the line / come back\n"
         "  plug new           come back as another module, its flash blank\n"
         "  dump FILE          write the flash image to FILE now\n"
         "  drop erase [N]     lose the reply to the Nth erase from now on (default 1: the next)\n"
         "\n"
         "--send SOCKET COMMAND gives the module listening at SOCKET (see --control) one\n"
         "command, e.g. from another terminal while the tool is connected to it:\n"
         "  qv_sim --send build/qv_sim.sock key 5            press keypad position 5\n"
         "  qv_sim --send build/qv_sim.sock remote 12 34 56  a code from the wireless remote\n"
         "  qv_sim --send build/qv_sim.sock unplug           pull the module (plug: back in)\n"
         "Without a COMMAND it sends the lines of its standard input, one command each. It\n"
         "prints what the module refused and exits with 1 then, or when no module listens\n"
         "there; 0 when every command was carried out.\n";
}

ParseResult ParseSimOptions(const std::vector<std::string>& args, SimOptions* options,
                            std::string* error) {
  // error may be null. Returning ParseResult::Error lets each check end parsing with "return
  // fail(...)".
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return ParseResult::Error;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    const size_t eq = name.find('=');
    // Only arguments starting with "--" are split, at the first '='. "--erase-ms=0x2D" gives name
    // "--erase-ms" and value "0x2D". "-h=1" stays whole and is reported as unknown.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // The next argument is consumed even if it looks like an option, so "--log --echo" logs to a
    // file named "--echo".
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    const bool takesValue = name == "--firmware" || name == "--erase-ms" ||
                            name == "--flash-size" || name == "--image" || name == "--log" ||
                            name == "--drop-erase-reply" || name == "--control" ||
                            name == "--read-delay-us";
    const bool isFlag = name == "--help" || name == "-h" || name == "--version" ||
                        name == "--echo" || name == "--silent" || name == "--line-rate" ||
                        name == "--read-filler";
    // The message quotes the whole argument, including any "=value" part.
    if (!takesValue && !isFlag) return fail("unknown option '" + args[i] + "'");
    if (takesValue && !takeValue()) return fail(name + " needs a value");
    // This catches "--echo=1". An empty "--image=" still counts as a given value and is refused
    // further down by its empty() check.
    if (!takesValue && hasValue) return fail(name + " takes no value");

    if (name == "--help" || name == "-h") {
      return ParseResult::Help;
    } else if (name == "--version") {
      // Alone: a caller of the old "--version HEX" must not get a module that never starts.
      if (args.size() != 1)
        return fail(
            "--version stands alone; the firmware version of the handshake is --firmware HEX");
      return ParseResult::Version;
    } else if (name == "--firmware") {
      if (!ParseHexByte(value, &options->version)) {
        return fail("--firmware: '" + value + "' is not a hex byte (e.g. 18 or 0x18)");
      }
    } else if (name == "--erase-ms") {
      // The result is written straight into options, and only when ParseCount succeeds.
      if (!ParseCount(value, kMaxEraseMs, &options->eraseMs)) {
        return fail("--erase-ms: '" + value + "' is not a number of milliseconds (0 to " +
                    std::to_string(kMaxEraseMs) + ")");
      }
    } else if (name == "--flash-size") {
      uint32_t size = 0;
      // The size must be nonzero, at most FlashModel::kMaxSize, and a multiple of kSectorSize. For
      // example, 0x2000 passes and 5000 is refused.
      if (!ParseCount(value, FlashModel::kMaxSize, &size) || size == 0 || size % kSectorSize != 0) {
        return fail("--flash-size: '" + value +
                    "' is not a whole number of 4096-byte sectors up to 16777216 bytes");
      }
      options->flashSize = size;
    } else if (name == "--image") {
      if (value.empty()) return fail("--image needs a file name");
      options->imagePath = value;
    } else if (name == "--log") {
      if (value.empty()) return fail("--log needs a file name");
      options->logPath = value;
    } else if (name == "--drop-erase-reply") {
      uint32_t n = 0;
      // The limit admits every uint32_t, so only syntax and zero are refused; erases are counted
      // from 1.
      if (!ParseCount(value, 0xFFFFFFFFu, &n) || n == 0) {
        return fail("--drop-erase-reply: '" + value + "' is not an erase number (1, 2 ...)");
      }
      // Duplicates are kept as given.
      options->dropEraseReplies.push_back(n);
    } else if (name == "--control") {
      if (value.empty()) return fail("--control needs a socket name");
      options->controlPath = value;
    } else if (name == "--echo") {
      options->echo = true;
    } else if (name == "--silent") {
      options->silent = true;
    } else if (name == "--line-rate") {
      options->lineRate = true;
    } else if (name == "--read-delay-us") {
      if (!ParseCount(value, kMaxReadDelayUs, &options->readDelayUs)) {
        return fail("--read-delay-us: '" + value + "' is not a number of microseconds (0 to " +
                    std::to_string(kMaxReadDelayUs) + ")");
      }
    } else if (name == "--read-filler") {
      options->readFiller = true;
    }
  }
  // This is reached only when every argument passed. An empty args list returns Run with options
  // untouched.
  return ParseResult::Run;
}

}  // namespace qv
