// quorvel-sim's script reader and the commands that drive one control on the simulated world.
#include "script.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>

#include "base/datei.h"
#include "base/fehler.h"
#include "model/qvl.h"
#include "settings/m_service.h"
#include "sim_world.h"

namespace quorvel::simapp {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A whole number in [lo, hi]; false when the text is none or lies outside.
bool ParseInteger(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& result) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, result);
  return ec == std::errc() && ptr == last && result >= lo && result <= hi;
}

[[noreturn]] void Missing(int line, const std::string& was) { throw ScriptError(line, was); }

void ExpectWords(const Command& c, std::size_t lo, std::size_t hi, const std::string& form) {
  if (c.args.size() < lo || c.args.size() > hi) Missing(c.line, "usage: " + form);
}

// The value of a word as written; the failure's text names what is wrong.
Wert WordValue(const Word& w, int line) {
  try {
    return sim::ParseWert(w.raw);
  } catch (const Fehler& f) {
    Missing(line, f.Beschreibung());
  }
}

}  // namespace

std::vector<Word> SplitWords(const std::string& line, int line_number) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    Word w;
    while (i < line.size() && !IsBlank(line[i])) {
      if (line[i] != '"') {
        w.raw += line[i];
        w.text += line[i];
        ++i;
        continue;
      }
      // A quoted part runs to the next unescaped quote; blanks inside belong to the word,
      // and \" and \\ stand for a quote and a backslash (any other backslash is itself, as
      // in the server's item names).
      w.raw += line[i++];
      bool zu = false;
      while (i < line.size()) {
        const char c = line[i++];
        w.raw += c;
        if (c == '"') {
          zu = true;
          break;
        }
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          w.raw += line[i];
          w.text += line[i++];
          continue;
        }
        w.text += c;
      }
      if (!zu) Missing(line_number, "unterminated quote");
    }
    words.push_back(std::move(w));
  }
  return words;
}

Command ParseCommand(const std::vector<Word>& words, int line_number) {
  Command c;
  c.line = line_number;
  if (words.empty()) Missing(line_number, "empty command");
  c.name = words[0].text;
  for (std::size_t k = 1; k < words.size(); ++k) c.args.push_back(words[k].text);
  const std::string& n = c.name;
  std::int64_t number = 0;

  if (n == "ini") {
    ExpectWords(c, 1, 1, "ini KEY=VALUE");
    const std::size_t same = c.args[0].find('=');
    if (same == std::string::npos || same == 0) Missing(c.line, "usage: ini KEY=VALUE");
  } else if (n == "lang") {
    ExpectWords(c, 3, 3, "lang LANGUAGE KEY TEXT");
  } else if (n == "language") {
    ExpectWords(c, 1, 1, "language LANGUAGE");
  } else if (n == "init") {
    ExpectWords(c, 3, 3, "init NUMMER MASCHINE MB");
    if (!ParseInteger(c.args[0], INT16_MIN, INT16_MAX, number))
      Missing(c.line, "NUMMER '" + c.args[0] + "' is not a 16-bit integer");
    c.number = static_cast<std::int16_t>(number);
    if (!ParseInteger(c.args[1], INT16_MIN, INT16_MAX, number))
      Missing(c.line, "MASCHINE '" + c.args[1] + "' is not a 16-bit integer");
    c.machine = static_cast<std::int16_t>(number);
  } else if (n == "tick") {
    ExpectWords(c, 0, 1, "tick [N]");
    if (!c.args.empty()) {
      if (!ParseInteger(c.args[0], 0, INT32_MAX, number))
        Missing(c.line, "tick count '" + c.args[0] + "' is not a whole number of seconds");
      c.count = static_cast<std::int32_t>(number);
    }
  } else if (n == "status") {
    ExpectWords(c, 2, 2, "status NAME VALUE|fail");
    // A bare integer is an Integer (the value syntax reads it so).
    if (words[2].raw == "fail") {
      c.fail = true;
    } else {
      c.value = WordValue(words[2], c.line);
    }
  } else if (n == "item" || n == "var") {
    ExpectWords(c, 2, 2, n + " NAME VALUE");
    c.value = WordValue(words[2], c.line);
  } else if (n == "notify") {
    ExpectWords(c, 1, 1, "notify NAME");
  } else if (n == "fail" || n == "heal") {
    ExpectWords(c, 1, 2, n + " OP [NAME]");
    const std::optional<sim::Operation> op = sim::OperationNamed(c.args[0]);
    if (!op) Missing(c.line, "unknown operation '" + c.args[0] + "'");
    c.operation = *op;
  } else if (n == "press") {
    ExpectWords(c, 1, 1, "press reset|logfile|level");
    if (c.args[0] != "reset" && c.args[0] != "logfile" && c.args[0] != "level")
      Missing(c.line, "unknown button '" + c.args[0] + "'");
  } else if (n == "during-turn") {
    std::size_t rest = 1;
    if (words.size() > 1 && ParseInteger(words[1].raw, INT64_MIN, INT64_MAX, number)) {
      if (number < 1 || number > INT32_MAX)
        Missing(c.line, "turn '" + words[1].raw + "' is not a positive whole number");
      c.count = static_cast<std::int32_t>(number);
      rest = 2;
    }
    if (words.size() <= rest) Missing(c.line, "usage: during-turn [N] COMMAND...");
    c.nested = std::make_shared<Command>(ParseCommand(
        std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(rest), words.end()),
        line_number));
  } else if (n == "terminate" || n == "destroy") {
    ExpectWords(c, 0, 0, n);
  } else if (n == "show") {
    if (c.args.empty()) Missing(c.line, "usage: show state|panel|log|ini|var NAME|item NAME");
    const std::string& was = c.args[0];
    if (was == "state" || was == "panel" || was == "log" || was == "ini") {
      ExpectWords(c, 1, 1, "show " + was);
    } else if (was == "var" || was == "item") {
      ExpectWords(c, 2, 2, "show " + was + " NAME");
    } else {
      Missing(c.line, "unknown show '" + was + "'");
    }
  } else {
    Missing(c.line, "unknown command '" + n + "'");
  }
  return c;
}

std::vector<Command> ParseScript(std::istream& in) {
  std::vector<Command> commands;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;
    commands.push_back(ParseCommand(SplitWords(line, number), number));
  }
  return commands;
}

namespace {

std::string FlagText(Flag f) { return std::to_string(f); }

std::string ColourText(Farbe f) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(f));
  return buf;
}

// The lines of a text file without their line ends; none when the file cannot be read. A
// FIFO or a device under the name is not waited on, nor a link that others may have put
// there followed (as the component reads its files).
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::string text;
  struct stat status {};
  if (!LiesGanz(file, text, status)) return lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// One run: the world, the control and its panel, and the commands waiting for a turn.
class Simulator {
 public:
  Simulator(const std::filesystem::path& dir, std::ostream& out) : world_(dir), out_(out) {
    world_.recorder.echo = [this](const std::string& line) { out_ << line << '\n'; };
    world_.kit->on_change = [this](std::int32_t language) {
      if (qvl_) qvl_->VWLanguage_LanguageChange(language);
    };
    world_.pump->on_turn = [this](int turn) { Turn(turn); };
  }

  ~Simulator() {
    // The script has ended: the control goes without showing its teardown.
    world_.recorder.echo = nullptr;
    world_.pump->on_turn = nullptr;
    world_.kit->on_change = nullptr;
    qvl_.reset();
  }

  void Run(const std::vector<Command>& commands) {
    for (const Command& c : commands) {
      Execute(c);
      if (error_) throw *error_;
      world_.recorder.Clear();
    }
  }

 private:
  struct Waiting {
    int turn;
    std::shared_ptr<Command> command;
  };
  using Handler = void (Simulator::*)(const Command&);

  // A turn of the pump by the component: the commands due now run, each once.
  void Turn(int turn) {
    std::vector<std::shared_ptr<Command>> due;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->turn == turn) {
        due.push_back(it->command);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    ++depth_;
    for (const auto& c : due) {
      if (error_) break;
      try {
        Execute(*c);
      } catch (const ScriptError& e) {
        // Cannot leave through the component: stop the output here, fail after the line.
        error_ = std::make_unique<ScriptError>(e);
        world_.recorder.echo = nullptr;
      }
    }
    --depth_;
  }

  // The host's message loop between script lines; inside a turn the pump itself goes on.
  void RunPending() {
    if (depth_ == 0) world_.pump->RunPending();
  }

  QVL& Control(const Command& c) {
    if (!qvl_) Missing(c.line, "no control: '" + c.name + "' needs an 'init' first");
    return *qvl_;
  }

  const sim::SimPanel& PanelOf(const Command& c) {
    if (!panel_) Missing(c.line, "no control: '" + c.name + "' needs an 'init' first");
    return *panel_;
  }

  // The settings file the control reads: OX_Quorvel.ini in the component folder.
  std::filesystem::path IniFile() const { return world_.location->Folder() / "OX_Quorvel.ini"; }

  // Every command the reader accepts has its step here.
  void Execute(const Command& c) {
    static const std::map<std::string, Handler> kCommands = {
        {"ini", &Simulator::Ini},
        {"lang", &Simulator::Long},
        {"language", &Simulator::Language},
        {"init", &Simulator::Init},
        {"tick", &Simulator::Tick},
        {"status", &Simulator::Status},
        {"item", &Simulator::Item},
        {"var", &Simulator::Var},
        {"notify", &Simulator::Notify},
        {"fail", &Simulator::Fail},
        {"heal", &Simulator::Heal},
        {"press", &Simulator::Press},
        {"during-turn", &Simulator::DuringTurn},
        {"terminate", &Simulator::Terminate},
        {"destroy", &Simulator::Destroy},
        {"show", &Simulator::Show},
    };
    (this->*kCommands.at(c.name))(c);
  }

  // The entry KEY=VALUE into section [General], written as the component writes settings.
  void Ini(const Command& c) {
    const std::string& entry = c.args[0];
    const std::size_t same = entry.find('=');
    const std::string file = IniFile().string();
    const Wert written = MService::SaveIni(Wert::Text(entry.substr(same + 1)), "General",
                                           entry.substr(0, same), file, world_.message_box.get());
    if (written.AlsInteger() == 0) Missing(c.line, "cannot write " + file);
  }

  void Long(const Command& c) { world_.kit->AddText(c.args[0], c.args[1], c.args[2]); }

  void Language(const Command& c) {
    world_.kit->SetLanguage(c.args[0], *world_.pump);
    RunPending();
  }

  void Init(const Command& c) {
    if (!qvl_) {
      panel_ = std::make_unique<sim::SimPanel>();
      qvl_ = std::make_unique<QVL>(world_.MakePlatform(), panel_->AsPanel(world_.kit));
    }
    std::int16_t number = c.number, machine = c.machine;
    std::string mb = c.args[2];
    qvl_->Init(number, machine, mb, kWahr);
    RunPending();
    // The component reads a settings file that is no regular file as missing and loses the
    // lines of a log that is none; the simulator names either, as the station host does.
    Name("the settings file", IniFile(), "it reads as missing");
    Name("the log", qvl_->Instanz().LogfileName, "no line is written to it");
  }

  // Names on standard error, once per name, why `file` cannot be read or written as a
  // regular file.
  void Name(const std::string& what, const std::filesystem::path& file,
            const std::string& consequence) {
    const std::string problem = DateiProblem(file);
    if (problem.empty() || !named_.insert(file.string()).second) return;
    out_.flush();
    std::cerr << "quorvel-sim: " << what << " " << file.string() << " " << problem << ": "
              << consequence << std::endl;
  }

  void Tick(const Command& c) {
    for (std::int32_t k = 0; k < c.count && !error_; ++k) {
      world_.clock->AdvanceSeconds(1);
      if (qvl_ && panel_->Timer->Enabled()) qvl_->Timer_Timer();
      RunPending();
    }
  }

  void Status(const Command& c) {
    if (c.fail) {
      world_.faults.Fail(sim::Operation::kErrorStatus, c.args[0]);
    } else {
      world_.faults.Allow(sim::Operation::kErrorStatus, c.args[0]);
      world_.server->SetErrorStatus(c.args[0], c.value);
    }
  }

  void Item(const Command& c) { world_.server->SetItem(c.args[0], c.value); }

  void Var(const Command& c) { world_.controller->Set(c.args[0], c.value); }

  void Notify(const Command& c) {
    if (qvl_ && qvl_->KMX_ObjDataAccess()) world_.server->NotifyAll(c.args[0]);
    RunPending();
  }

  void Fail(const Command& c) { world_.faults.Fail(c.operation, FaultName(c)); }

  void Heal(const Command& c) { world_.faults.Heal(c.operation, FaultName(c)); }

  // The name a fault switch holds for: the one given, or all.
  static std::string FaultName(const Command& c) { return c.args.size() > 1 ? c.args[1] : ""; }

  void Press(const Command& c) {
    QVL& q = Control(c);
    const std::string& b = c.args[0];
    if (b == "reset") {
      if (panel_->CommandReset->Enabled()) q.CommandReset_Click();
    } else if (b == "logfile") {
      if (panel_->CommandLogFile->Enabled()) q.CommandLogFile_Click();
    } else if (panel_->CommandLevel->Enabled()) {
      q.CommandLevel_Click();
    }
    RunPending();
  }

  void DuringTurn(const Command& c) {
    waiting_.push_back({world_.pump->Turns() + c.count, c.nested});
  }

  void Terminate(const Command& c) {
    Flag f = kWahr;
    Control(c).Terminate(f);
    RunPending();
  }

  void Destroy(const Command& c) {
    Control(c);
    // The control is running the turn: it cannot go before it has returned.
    if (depth_ > 0) Missing(c.line, "'destroy' cannot run during a turn of the control");
    log_ = qvl_->Instanz().LogfileName;
    qvl_.reset();
    RunPending();
  }

  void Show(const Command& c) {
    const std::string& was = c.args[0];
    if (was == "state") {
      ShowState(c);
    } else if (was == "panel") {
      ShowPanel(c);
    } else if (was == "log") {
      ShowLog(c);
    } else if (was == "ini") {
      Name("the settings file", IniFile(), "it reads as missing");
      for (const std::string& z : Lines(IniFile())) out_ << "ini: " << z << '\n';
    } else if (was == "var") {
      out_ << "var " << c.args[1] << ' ' << sim::FormatWert(world_.controller->Get(c.args[1]))
           << '\n';
    } else if (was == "item") {
      out_ << "item " << c.args[1] << ' ' << sim::FormatWert(world_.server->Item(c.args[1]))
           << '\n';
    }
  }

  void ShowState(const Command& c) {
    const QVL& q = Control(c);
    const InstanzDaten& i = q.Instanz();
    out_ << "state Schritt=" << i.Schritt << " SchrittZaehler=" << i.SchrittZaehler
         << " Zustand=" << i.Zustand << " FehlerStatus=" << i.FehlerStatus
         << " Verbunden=" << FlagText(i.Verbunden) << " AlleSenden=" << FlagText(i.AlleSenden)
         << " Status=" << q.Station().Status << " StatusAlt=" << q.StationAlt().Status << '\n';
  }

  void ShowPanel(const Command& c) {
    const sim::SimPanel& p = PanelOf(c);
    out_ << "panel heading=\"" << p.Überschrift->TextOff() << "\" komm=\"" << p.KommText->TextOff()
         << "\" fehler=\"" << p.FehlerText->TextOff()
         << "\" lamp=" << ColourText(p.ShapeKomm->FillColor())
         << " reset=" << (p.CommandReset->Enabled() ? "enabled" : "disabled")
         << " logfile=" << ColourText(p.CommandLogFile->BackColor()) << " level=\""
         << p.CommandLevel->Caption() << "\"\n";
  }

  // The log of the control, or of the one destroyed last.
  void ShowLog(const Command& c) {
    const std::string file = qvl_ ? qvl_->Instanz().LogfileName : log_;
    if (!qvl_ && !panel_) Control(c);
    if (!file.empty()) {
      Name("the log", file, "no line is written to it");
      for (const std::string& z : Lines(file)) out_ << "log: " << z << '\n';
    }
  }

  sim::SimWorld world_;
  std::ostream& out_;
  std::unique_ptr<sim::SimPanel> panel_;
  std::unique_ptr<QVL> qvl_;
  std::string log_;              // the log of a destroyed control
  std::set<std::string> named_;  // the files named on standard error
  std::vector<Waiting> waiting_;
  int depth_ = 0;  // turns of the pump running now
  std::unique_ptr<ScriptError> error_;
};

}  // namespace

void RunScript(const std::vector<Command>& commands, const std::filesystem::path& dir,
               std::ostream& out) {
  Simulator sim(dir, out);
  sim.Run(commands);
}

}  // namespace quorvel::simapp
