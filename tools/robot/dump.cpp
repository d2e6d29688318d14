// The robot's dump: what a tester sees in the window, plus the shared bytes and the log file.
#include "dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json.h"
#include "mainwin/shared.h"
#include "platform/pm/view.h"
#include "platform/view_headless/robot.h"
#include "resources/resources.h"

namespace robot {
namespace {

// The controls whose text goes under "texts", keyed by number. Dump writes a key for each of them
// even when the control is not found, so the set of keys stays the same from dump to dump.
constexpr USHORT kTextIds[] = {IDC_LOADTOC,   IDC_EXTRACT, IDC_STATUS, IDC_PLAY,
                               IDC_TARGETDIR, IDC_HEADER,  IDC_TOTALS};

// Takes a snapshot of one child of the dialog. No dialog, no such child and a window gone between
// the two queries all give nullopt, so Dump can run without a main window.
std::optional<pm::WindowState> Control(HWND dialog, USHORT id) {
  if (dialog == 0) return std::nullopt;
  const HWND hwnd = pm::QueryWindowFromId(dialog, id);
  return hwnd == 0 ? std::nullopt : pm::QueryWindow(hwnd);
}

void Strings(JsonWriter& json, const std::vector<std::string>& items) {
  json.BeginArray();
  for (const auto& s : items) json.String(s);
  json.EndArray();
}

// The ids of the items, submenus' included, that carry this attribute.
void CollectWith(USHORT attribute, const std::vector<pm::MenuItemState>& items, std::vector<int>& out) {
  for (const auto& item : items) {
    // One shared bit is enough for a match. The descent below happens whether or not the item
    // matched, so a checked entry under an unchecked submenu is still found.
    if (item.attribute & attribute) out.push_back(item.id);
    CollectWith(attribute, item.items, out);
  }
}

// Depth first: an item's own submenu is searched before its next sibling, and the first match
// wins. The result points into `items`, so the caller must keep that tree alive while using it;
// Dump holds it in a local.
const pm::MenuItemState* FindItem(const std::vector<pm::MenuItemState>& items, USHORT id) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
    if (const auto* found = FindItem(item.items, id)) return found;
  }
  return nullptr;
}

std::string AnswerName(ULONG answer) {
  switch (answer) {
    // A box nobody has answered yet has answer 0 and is reported as an empty string.
    case 0:
      return "";
    case MBID_OK:
      return "ok";
    case MBID_CANCEL:
      return "cancel";
    case MBID_YES:
      return "yes";
    case MBID_NO:
      return "no";
    default:
      return std::to_string(answer);
  }
}

}  // namespace

HWND FindMainFrame() {
  for (const HWND hwnd : pm::QueryTopLevelWindows()) {
    // The window may have gone since the list was taken, so the state is tested before its class
    // and id.
    const auto state = pm::QueryWindow(hwnd);
    if (state && state->cls == WC_FRAME && state->id == ID_MAINWINDOW) return hwnd;
  }
  return 0;
}

// A zero frame passes straight through, so FindClient(FindMainFrame()) needs no check in between.
HWND FindClient(HWND frame) { return frame == 0 ? 0 : pm::QueryWindowFromId(frame, FID_CLIENT); }

std::optional<std::vector<std::string>> ReadLines(const std::string& path, std::string* error) {
  if (error) error->clear();
  // Plain reads report a directory or an unreadable file as an error; a stream would throw.
  // Opened without waiting and read only when it is a file: a FIFO there must not stop the dump.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // errno is turned into text at once, before another call can change it. A missing file leaves
    // the message empty, which Dump shows as null for both "log" and "logError".
    if (error && errno != ENOENT) *error = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  // The check is made on the open descriptor, not the path, so the file tested is the one that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns the descriptor and fclose closes it; on failure it must still be
  // closed by hand.
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  std::string all;
  char buffer[8192];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart. errno is saved
  // next because fclose may overwrite it.
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    if (error) *error = std::strerror(readErrno);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
  // "a", "", "b", and "a\nb" gives "a", "b". An empty file gives an empty list, not nullopt.
  // Carriage returns stay in the line.
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Dump(const DumpExtras& extras) {
  const HWND frame = FindMainFrame();
  const HWND dialog = FindClient(frame);
  // Without a frame the keys below are still written, with empty or null values, so a reader finds
  // the same top-level keys in every dump.
  const auto frameState = frame ? pm::QueryWindow(frame) : std::nullopt;
  JsonWriter json;
  json.BeginObject();

  json.Key("window").Bool(frameState.has_value());
  json.Key("title").String(frameState ? frameState->text : "");

  const auto messages = Control(dialog, IDC_MESSAGES);
  json.Key("messages");
  Strings(json, messages ? messages->items : std::vector<std::string>{});

  const auto tracks = Control(dialog, IDC_TRACKLIST);
  json.Key("tracks");
  Strings(json, tracks ? tracks->items : std::vector<std::string>{});
  json.Key("selected").BeginArray();
  if (tracks)
    for (const int line : tracks->selection) json.Number(line);
  json.EndArray();

  json.Key("texts").BeginObject();
  for (const USHORT id : kTextIds) {
    const auto c = Control(dialog, id);
    json.Key(std::to_string(id));
    if (c)
      json.String(c->text);
    else
      json.Null();
  }
  json.EndObject();

  // The children are queried once and kept, so "enabled" and "visible" describe the same
  // snapshots.
  const std::vector<HWND> children = dialog ? pm::QueryChildren(dialog) : std::vector<HWND>{};
  std::vector<pm::WindowState> controls;
  for (const HWND child : children)
    if (auto s = pm::QueryWindow(child)) controls.push_back(*s);
  json.Key("enabled").BeginObject();
  for (const auto& c : controls) json.Key(std::to_string(c.id)).Bool(c.enabled);
  json.EndObject();
  json.Key("visible").BeginObject();
  for (const auto& c : controls) json.Key(std::to_string(c.id)).Bool(c.visible);
  json.EndObject();

  const auto drives = Control(dialog, IDC_DRIVEBOX);
  json.Key("drives");
  Strings(json, drives ? drives->items : std::vector<std::string>{});
  // Line numbers count from 0, so -1 stands for no selection.
  json.Key("driveSelected").Number(drives && !drives->selection.empty() ? drives->selection[0] : -1);

  // The menu is a child of the frame, not of the dialog that holds the controls.
  const HWND menuHwnd = frame ? pm::QueryWindowFromId(frame, FID_MENU) : 0;
  const auto menu = menuHwnd ? pm::QueryWindow(menuHwnd) : std::nullopt;
  const std::vector<pm::MenuItemState> tree = menu ? menu->menu : std::vector<pm::MenuItemState>{};
  json.Key("cdroms").BeginArray();
  if (const auto* cdrom = FindItem(tree, IDM_CDROM)) {
    // Only the direct items of this submenu are listed. A checked one also appears in "checked"
    // below, which covers the whole menu tree.
    for (const auto& item : cdrom->items) {
      json.BeginObject();
      json.Key("text").String(item.text);
      json.Key("id").Number(item.id);
      json.Key("checked").Bool((item.attribute & MIA_CHECKED) != 0);
      json.EndObject();
    }
  }
  json.EndArray();
  std::vector<int> checked;
  CollectWith(MIA_CHECKED, tree, checked);
  json.Key("checked").BeginArray();
  for (const int id : checked) json.Number(id);
  json.EndArray();
  std::vector<int> disabled;
  CollectWith(MIA_DISABLED, tree, disabled);
  json.Key("disabledItems").BeginArray();
  for (const int id : disabled) json.Number(id);
  json.EndArray();

  json.Key("boxes").BeginArray();
  for (const auto& box : pm::QueryMessageBoxHistory()) {
    json.BeginObject();
    json.Key("title").String(box.caption);
    json.Key("text").String(box.text);
    json.Key("style").Number(box.style);
    json.Key("answer").String(AnswerName(box.answer));
    json.EndObject();
  }
  json.EndArray();

  std::string logError;
  const auto log = ReadLines("Quillmar.LOG", &logError);
  json.Key("log");
  if (log)
    Strings(json, *log);
  else
    json.Null();
  json.Key("logError");
  if (logError.empty())
    json.Null();
  else
    json.String(logError);

  // These values are loaded one by one while the program may be running, so they need not belong
  // to the same instant.
  json.Key("extractState").Number(ExtractState.load());
  json.Key("currentTrack").Number(CurrentTrack.load());
  json.Key("audioPlaying").Number(AudioPlaying.load());
  json.Key("alarms").Number(extras.alarms);
  json.Key("ignoredClicks").BeginArray();
  for (const int id : extras.ignoredClicks) json.Number(id);
  json.EndArray();

  // What the desktop outside the window was told last of a job's progress.
  json.Key("taskProgress");
  const std::vector<pm::TaskProgress> progress = headless::TaskProgressHistory();
  if (progress.empty()) {
    json.Null();
  } else {
    const pm::TaskProgress& last = progress.back();
    json.BeginObject();
    json.Key("done").Number(last.done);
    json.Key("total").Number(last.total);
    // Any state other than the three named here is written as "failed".
    json.Key("state").String(last.state == TPS_RUNNING       ? "running"
                             : last.state == TPS_DONE        ? "done"
                             : last.state == TPS_INTERRUPTED ? "interrupted"
                                                             : "failed");
    json.Key("text").String(last.text);
    json.EndObject();
  }

  // The help page shown last: the index, the contents, or a panel with its title.
  json.Key("help");
  if (const auto help = headless::LastHelp()) {
    json.BeginObject();
    // The panel number also carries the two special pages, so it is compared with those before it
    // counts as a panel.
    json.Key("page").String(help->panel == pm::kHelpIndexPage      ? "index"
                            : help->panel == pm::kHelpContentsPage ? "contents"
                                                                   : "panel");
    json.Key("panel").Number(help->panel);
    const auto panel = pm::QueryHelpPanel(help->instance, help->panel);
    json.Key("title").String(panel ? panel->title : "");
    json.EndObject();
  } else {
    json.Null();
  }

  json.Key("frame").BeginObject();
  // With no frame this stays an empty object, not null.
  if (frameState) {
    json.Key("x").Number(frameState->pos.x);
    json.Key("y").Number(frameState->pos.y);
    json.Key("cx").Number(frameState->pos.cx);
    json.Key("cy").Number(frameState->pos.cy);
  }
  json.EndObject();

  json.Key("exitCode");
  // Null means the program has not ended; 0 is a real exit code.
  if (extras.exitCode)
    json.Number(*extras.exitCode);
  else
    json.Null();
  json.EndObject();
  return json.str();
}

}  // namespace robot
