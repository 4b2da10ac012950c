// The POSIX path policy and the file operations that rely on it. Four kinds of input, chosen by the
// first byte:
//  0: any request path: it resolves as a plain lexical model says (home for "~", joined to the home
//     when relative, "." and ".." taken away), and what the policy admits has no denied folder as a
//     leading run of components;
//  1: a spelling of a denied folder ("//", "/./", "name/../" steps, a trailing "/", relative to the
//     home or absolute, any tail below it): the policy refuses it;
//  2: a read, in a fixture tree with links into and out of denied folders: a file that is read is
//     never one under a denied folder, where it really lives, nor one with a denied name;
//  3: a write in the same tree: nothing under a denied folder changes or appears, and a written file
//     lives outside them. Writes only take paths without "..", so that they stay inside the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ops/operations.h"
#include "device/ops/ops_context.h"
#include "device/ops/path_policy.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
namespace ops = tovek::device::ops;

using tovek::fuzz::check;

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t e = std::min(path.find('/', i), path.size());
    out.emplace_back(path.substr(i, e - i));
    i = e + 1;
  }
  return out;
}

// The model: components with "", "." and ".." applied.
std::vector<std::string> lexical(std::string_view absolute) {
  std::vector<std::string> kept;
  for (std::string& c : split(absolute)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(c));
  }
  return kept;
}

std::string join(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string out;
  for (const auto& c : components) out += "/" + c;
  return out;
}

bool under(const std::vector<std::string>& path, const std::vector<std::string>& root) {
  return path.size() >= root.size() && std::equal(root.begin(), root.end(), path.begin());
}

bool denied_name(std::string name) {
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return name == ".env" || name.starts_with(".env.") || name.ends_with(".pem") || name.ends_with(".key") ||
         name.starts_with("id_rsa") || name.starts_with("id_ed25519") || name.ends_with(".keychain") ||
         name.ends_with(".keychain-db");
}

// The fixture: a home with credential folders, links into and out of them, the program's own folder
// and an XDG configuration folder elsewhere. Every file holds "F:" and its path below the root.
struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tovek-path-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    root = fs::canonical(pattern).string();
    home = root + "/home/me";
    build();
    context = ops::OpsContext::create(
        ops::PathForm::posix, home, {root + "/own"},
        [this](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_CONFIG_HOME") return root + "/xdg-config";
          return std::nullopt;
        },
        ops::posix_final_path());
    for (const auto& entry : context->policy().deny_list()) {
      denied.push_back(lexical(entry));
      if (auto real = ops::posix_final_path()(entry)) denied.push_back(lexical(*real));
    }
  }
  ~Fixture() { fs::remove_all(root); }

  void build() {
    fs::remove_all(root);
    fs::create_directories(root);
    const char* files[] = {"home/me/.ssh/id_ed25519",
                           "home/me/.ssh/known",
                           "home/me/.aws/credentials",
                           "home/me/.config/google-chrome/Cookies",
                           "home/me/.config/other/settings",
                           "home/me/.local/share/keyrings/login",
                           "home/me/docs/note.txt",
                           "home/me/docs/sub/deep.txt",
                           "home/me/docs/key.pem",
                           "home/me/.sshx/file",
                           "xdg-config/google-chrome/Local State",
                           "xdg-config/plain/ok",
                           "own/device.json",
                           "outside/free.txt",
                           "outside/kube-real/config"};
    for (const char* f : files) {
      fs::create_directories(fs::path(root + "/" + f).parent_path());
      std::ofstream(root + "/" + f) << "F:" << f;
    }
    const std::pair<const char*, std::string> links[] = {
        {"home/me/link-ssh", ".ssh"},
        {"home/me/docs/up", "../.aws"},
        {"home/me/abs-config", root + "/home/me/.config"},
        {"home/me/docs/loop", "loop"},
        {"home/me/docs/to-note", "note.txt"},
        {"home/me/docs/to-own", root + "/own/device.json"},
        {"home/me/.kube", root + "/outside/kube-real"},
        {"outside/to-home", root + "/home/me"},
    };
    for (const auto& [at, target] : links) fs::create_symlink(target, root + "/" + at);
    expected = snapshot();
  }

  // Puts back what a write changed (the written file, folders it made, a link it replaced), or builds
  // the tree anew when a folder changed or something went missing, which writes do not do.
  void restore(const std::map<std::string, std::string>& now) {
    for (const auto& [entry, state] : expected) {
      if (!now.contains(entry)) return build();
    }
    std::string removed;  // the last entry removed with everything below it
    for (const auto& [entry, state] : now) {
      if (!removed.empty() && entry.starts_with(removed + "/")) continue;
      const auto was = expected.find(entry);
      if (was != expected.end() && was->second == state) continue;
      if (was != expected.end() && was->second == "D") return build();
      fs::remove_all(entry);
      removed = entry;
      if (was == expected.end()) continue;
      if (was->second.starts_with("L:")) {
        fs::create_symlink(was->second.substr(2), entry);
      } else {
        std::ofstream(entry) << was->second.substr(2);
      }
    }
  }

  // Every entry below the root: files by content, links by target, folders by name.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().string();
      if (it->is_symlink()) {
        out[path] = "L:" + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        out[path] = "D";
      } else {
        std::ifstream in(path);
        out[path] = "C:" + std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return out;
  }

  bool is_denied_place(const std::string& path) const {
    std::vector<std::string> at = lexical(path);
    for (const auto& d : denied) {
      if (under(at, d)) return true;
    }
    return false;
  }

  std::string root;
  std::string home;
  std::shared_ptr<const ops::OpsContext> context;
  std::vector<std::vector<std::string>> denied;
  std::map<std::string, std::string> expected;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The words request paths are made of in the fixture kinds.
constexpr std::string_view kWords[] = {
    "",        ".",       "..",      ".ssh",       ".SSH",     ".aws",        ".config",     "google-chrome",
    "other",   ".local",  "share",   "keyrings",   "docs",     "sub",         "note.txt",    "deep.txt",
    "key.pem", ".sshx",   "file",    "link-ssh",   "up",       "abs-config",  "loop",        "to-note",
    "to-own",  ".kube",   "config",  "id_ed25519", "known",    "credentials", "Cookies",     "settings",
    "login",   "new.txt", "x",       "home",       "me",       "own",         "device.json", "xdg-config",
    "plain",   "ok",      "outside", "kube-real",  "free.txt", "Local State", "to-home",     "~",
};

// A request path of fixture words after one of five starts.
std::string fixture_path(const Fixture& f, std::string_view input, bool& climbs) {
  static constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
  climbs = false;
  if (input.empty()) return "~";
  const unsigned start = static_cast<unsigned char>(input[0]) % 5;
  std::string path = start == 0 ? "" : start == 1 ? "~/" : start == 2 ? f.root + "/" : start == 3 ? "/" : "~";
  if (start == 4) return path;
  for (std::size_t i = 1; i < input.size(); ++i) {
    const std::string_view word = kWords[static_cast<unsigned char>(input[i]) % kWordCount];
    climbs = climbs || word == "..";
    if (i > 1) path += "/";
    path += word;
  }
  return path;
}

void check_error(const ops::OpError& error) {
  check(!error.message.empty() && error.message.find('/') == std::string::npos);
}

void any_path(std::string_view text) {
  const Fixture& f = fixture();
  const auto resolved = ops::resolve_request_path(ops::PathForm::posix, text, f.home);
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    check(!resolved);
    return;
  }
  std::string joined = text == "~"              ? f.home
                       : text.starts_with("~/") ? f.home + "/" + std::string(text.substr(2))
                       : text[0] == '/'         ? std::string(text)
                                                : f.home + "/" + std::string(text);
  const std::vector<std::string> model = lexical(joined);
  check(resolved == join(model));
  if (f.context->is_denied(*resolved)) return;
  check(!f.is_denied_place(*resolved));
  for (const auto& c : model) check(!denied_name(c));
}

void spelling(std::string_view input) {
  const Fixture& f = fixture();
  std::size_t at = 0;
  auto next = [&]() -> unsigned { return at < input.size() ? static_cast<unsigned char>(input[at++]) : 0u; };
  const auto& deny = f.context->policy().deny_list();
  const std::string& root = deny[next() % deny.size()];
  const std::vector<std::string> parts = lexical(root);
  const std::vector<std::string> home = lexical(f.home);
  const bool from_home = (next() & 1) && under(parts, home) && parts.size() > home.size();

  std::string text = from_home ? "~" : "";
  for (std::size_t i = from_home ? home.size() : 0; i < parts.size(); ++i) {
    const unsigned step = next() % 4;
    text += step == 0 ? "//" : step == 1 ? "/./" : step == 2 ? "/x/../" : "/";
    text += parts[i];
  }
  for (unsigned t = next() % 3; t > 0; --t) {
    std::string name;
    for (unsigned n = 1 + next() % 6; n > 0; --n) {
      const char c = static_cast<char>(next());
      if (c != '/' && c != '\0') name.push_back(c);
    }
    text += "/" + (name.empty() || name == "." || name == ".." ? std::string("f") : name);
  }
  if (next() & 1) text += "/";
  const auto resolved = ops::resolve_request_path(ops::PathForm::posix, text, f.home);
  check(resolved && f.context->is_denied(*resolved));
}

void read(std::string_view input) {
  Fixture& f = fixture();
  bool climbs = false;
  const std::string path = fixture_path(f, input, climbs);
  boost::json::object args;
  args["path"] = path;
  const ops::OpOutcome outcome = ops::read_file(*f.context, args);
  if (!outcome) {
    check_error(outcome.error());
    return;
  }
  const std::string content(outcome->as_object().at("content").as_string());
  const auto resolved = f.context->resolve(path);
  check(resolved.has_value());
  const auto real = ops::posix_final_path()(*resolved);
  check(real.has_value());
  if (content.starts_with("F:")) check(*real == f.root + "/" + content.substr(2));
  check(!f.is_denied_place(*real));
  for (const auto& c : lexical(*real)) check(!denied_name(c));
}

void write(std::string_view input) {
  Fixture& f = fixture();
  bool climbs = false;
  const std::string path = fixture_path(f, input, climbs);
  if (climbs) return;
  const auto model = lexical(path == "~"              ? f.home
                             : path.starts_with("~/") ? f.home + "/" + path.substr(2)
                             : path.starts_with("/")  ? path
                                                      : f.home + "/" + path);
  if (!under(model, lexical(f.root))) return;  // the fuzzer writes inside its tree only

  boost::json::object args;
  args["path"] = path;
  args["content"] = "W";
  const ops::OpOutcome outcome = ops::write_file(*f.context, args);
  if (outcome) {
    const auto real = ops::posix_final_path()(join(model));
    check(real.has_value() && !f.is_denied_place(*real));
    for (const auto& c : lexical(*real)) check(!denied_name(c));
  } else {
    check_error(outcome.error());
  }
  const auto now = f.snapshot();
  if (now == f.expected) return;
  for (const auto& [entry, state] : now) {
    const auto was = f.expected.find(entry);
    if (was == f.expected.end() || was->second != state) check(!f.is_denied_place(entry));
  }
  for (const auto& [entry, state] : f.expected) {
    if (!now.contains(entry)) check(!f.is_denied_place(entry));
  }
  f.restore(now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0: any_path(rest); break;
    case 1: spelling(rest); break;
    case 2: read(rest); break;
    default: write(rest); break;
  }
  return 0;
}
