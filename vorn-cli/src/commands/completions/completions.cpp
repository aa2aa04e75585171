/*
 * Generates shell completion scripts from the CLI's own command tree. collect walks the tree
 * depth-first into a flat list of Nodes, one per command path, with each alias getting its own
 * copy of the subtree. Each generator renders that list as lookup tables keyed by path, plus a
 * script that replays the typed words at completion time to find the current path, skipping the
 * value after a value-taking option. It then offers that option's values, the options when the
 * word starts with '-', or the subcommands and positional values otherwise.
 */
#include "commands/completions/completions.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli.hpp"
#include "commands/grammar.hpp"

namespace vorn::commands::completions {

namespace pc = platform::cli;

namespace {

// A candidate word with its one-line help; each subcommand name and each alias becomes one.
struct Word {
  std::string text;
  std::string help;
};

// An option as the scripts see it: all its spellings, whether the next word is its value, and that
// value's candidates, which are a fixed list, file names when is_path is set, or nothing.
struct Option {
  std::vector<std::string> spellings;  // "--json", "-q"
  std::string help;
  bool takes_value = false;
  bool is_path = false;
  std::vector<std::string> values;
};

// One command of the tree with everything that completes below it.
struct Node {
  std::string path;  // names from the root, joined by single spaces
  std::vector<Word> subcommands;
  std::vector<Option> options;
  std::vector<std::string> positional_values;

  std::vector<std::string> option_words() const {
    std::vector<std::string> out;
    for (const auto& o : options) out.insert(out.end(), o.spellings.begin(), o.spellings.end());
    return out;
  }
  // Holds only spellings whose next word is a value; the scripts use this list to step over that
  // word while walking.
  std::vector<std::string> value_option_words() const {
    std::vector<std::string> out;
    for (const auto& o : options)
      if (o.takes_value) out.insert(out.end(), o.spellings.begin(), o.spellings.end());
    return out;
  }
  std::vector<std::string> subcommand_words() const {
    std::vector<std::string> out;
    for (const auto& s : subcommands) out.push_back(s.text);
    return out;
  }
};

// Keeps the length the same and swaps newline, carriage return and tab for spaces, so help text
// cannot break a case arm or a complete line.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The long spelling comes before the short, e.g. ["--quiet", "-q"]; an argument with neither ends
// up with no spellings, and add_option drops it.
Option option_of(const pc::Arg& a) {
  Option o;
  if (!a.long_name.empty()) o.spellings.push_back("--" + a.long_name);
  if (a.short_name) o.spellings.push_back(std::string("-") + a.short_name);
  o.help = one_line(a.help);
  o.takes_value = a.takes_value();
  o.is_path = a.type == pc::ValueType::path;
  for (const auto& v : a.possible_values) o.values.push_back(v.name);
  return o;
}

// A spelling the command already gives to an option of its own (a local -q,
// a local option sharing a global's id) is not offered again.
void add_option(std::vector<Option>& options, Option o) {
  // Spellings are filtered one at a time: if a command has its own -q, an inherited --quiet/-q is
  // kept as --quiet only, and with no spellings left the option is dropped.
  std::erase_if(o.spellings, [&](const std::string& s) {
    for (const auto& have : options)
      for (const auto& h : have.spellings)
        if (h == s) return true;
    return false;
  });
  if (!o.spellings.empty()) options.push_back(std::move(o));
}

// inherited is taken by value, so globals declared on a command reach its descendants but not its
// siblings.
void collect(const pc::Command& cmd, const std::string& path, std::vector<Option> inherited, bool is_root,
             std::vector<Node>& out) {
  Node node;
  node.path = path;
  for (const auto& a : cmd.args) {
    if (a.hidden) continue;
    // A positional contributes only its fixed choices; one without choices adds nothing to
    // complete.
    if (a.kind == pc::ArgKind::positional) {
      for (const auto& v : a.possible_values) node.positional_values.push_back(v.name);
      continue;
    }
    Option o = option_of(a);
    // A global also enters inherited; when inherited is re-added to this node below, its spellings
    // are already taken, so it is not duplicated.
    if (a.global) add_option(inherited, o);
    add_option(node.options, std::move(o));
  }
  for (const auto& o : inherited) add_option(node.options, o);
  // The built-in --help and --version come after the command's own options, so a local -h or -V
  // keeps its spelling; --version appears only at the root and only when a version string is set.
  add_option(node.options, Option{{"--help", "-h"}, "Print help", false, false, {}});
  if (is_root && !cmd.version.empty()) add_option(node.options, Option{{"--version", "-V"}, "Print version", false, false, {}});
  for (const auto& s : cmd.subcommands) {
    node.subcommands.push_back({s.name, one_line(s.about)});
    for (const auto& alias : s.aliases) node.subcommands.push_back({alias, one_line(s.about)});
  }
  out.push_back(std::move(node));
  // An alias completes like the name it stands for.
  for (const auto& s : cmd.subcommands) {
    // Each alias gets a full copy of the subtree under its own path, so the node count grows with
    // aliases times subtree size.
    collect(s, path + " " + s.name, inherited, false, out);
    for (const auto& alias : s.aliases) collect(s, path + " " + alias, inherited, false, out);
  }
}

// The root's path is the program name, so paths read "vorn", "vorn board", "vorn board list", and
// the root node comes first.
std::vector<Node> nodes_of(const pc::Command& root, std::string_view name) {
  std::vector<Node> out;
  collect(root, std::string(name), {}, true, out);
  return out;
}

// Quoting for single-quoted strings of each shell.
std::string sh_quote(std::string_view s) {
  // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
std::string fish_quote(std::string_view s) {
  // Backslash-escapes backslashes and quotes inside the quotes: it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}
// Elvish and PowerShell double the quote; PowerShell also takes the
// typographic single quotes as quotes.
std::string doubled_quote(std::string_view s, bool powershell) {
  // Each quote is written twice: it's becomes 'it''s'.
  std::string out = "'";
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'') out += '\'';
    // When one of the listed three-byte sequences starts at i and all three bytes exist, the
    // sequence is completed and then written again whole, the same doubling the ASCII quote gets;
    // i then skips its last two bytes.
    if (powershell && i + 2 < s.size() && s.substr(i, 2) == "\xE2\x80" &&
        (s[i + 2] == '\x98' || s[i + 2] == '\x99' || s[i + 2] == '\x9A' || s[i + 2] == '\x9B')) {
      out += s.substr(i + 1, 2);
      out += s.substr(i, 3);
      i += 2;
    }
  }
  return out + "'";
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string bash_script(const std::vector<Node>& nodes, std::string_view name) {
  // Dashes become underscores in the function name, so a program "my-tool" gives _my_tool.
  std::string fn = "_" + std::string(name);
  for (char& c : fn)
    if (c == '-') c = '_';
  std::string node_arms, value_arms;
  for (const auto& n : nodes) {
    // Emits one case arm per node, setting subs, opts, valopts and posvals as space-separated
    // strings for that path.
    node_arms += fmt::format(
        "        {})\n            subs={}\n            opts={}\n            valopts={}\n            posvals={}\n"
        "            ;;\n",
        sh_quote(n.path), sh_quote(joined(n.subcommand_words())), sh_quote(joined(n.option_words())),
        sh_quote(joined(n.value_option_words())), sh_quote(joined(n.positional_values)));
    for (const auto& o : n.options) {
      if (!o.takes_value) continue;
      // A fixed value list completes with compgen -W, a path option with file names, and any other
      // value with no candidates; each arm is keyed by the path, a space and the spelling.
      std::string body = o.values.empty() ? (o.is_path ? "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")"
                                                      : "COMPREPLY=()")
                                          : fmt::format("mapfile -t COMPREPLY < <(compgen -W {} -- \"$cur\")",
                                                        sh_quote(joined(o.values)));
      for (const auto& s : o.spellings)
        value_arms += fmt::format("        {}) {} ;;\n", sh_quote(n.path + " " + s), body);
    }
  }
  // Doubled braces are fmt's escapes for literal shell braces. The script starts at the program's
  // path and scans the words before the cursor: --name=value is skipped whole, a value-taking
  // option sets skip so its value is passed over, and a word found in subs extends the path and
  // reloads the tables. If skip is still set at the cursor, the word being typed is that option's
  // value. -o default lets bash fall back to file names when nothing matches.
  return fmt::format(R"(# bash completion for {name}
{fn}_node() {{
    subs='' opts='' valopts='' posvals=''
    case "$1" in
{node_arms}    esac
}}

{fn}() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local cmd_path={qname} word skip=0 prev_opt='' i
    local subs opts valopts posvals
    {fn}_node "$cmd_path"
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${{COMP_WORDS[i]}}"
        if ((skip)); then
            skip=0
            continue
        fi
        case "$word" in
            --*=*) ;;
            -*)
                if [[ " $valopts " == *" $word "* ]]; then
                    skip=1
                    prev_opt="$word"
                fi
                ;;
            *)
                if [[ " $subs " == *" $word "* ]]; then
                    cmd_path="$cmd_path $word"
                    {fn}_node "$cmd_path"
                fi
                ;;
        esac
    done
    if ((skip)); then
        case "$cmd_path $prev_opt" in
{value_arms}        esac
        return 0
    fi
    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$subs $posvals" -- "$cur")
    fi
    return 0
}}

complete -F {fn} -o bashdefault -o default {name}
)",
                     fmt::arg("name", name), fmt::arg("fn", fn), fmt::arg("qname", sh_quote(name)),
                     fmt::arg("node_arms", node_arms), fmt::arg("value_arms", value_arms));
}

// Backslashes each colon in the word, because _describe splits "word:description" at the first
// unescaped colon; a word without help is emitted bare.
std::string zsh_describe_list(const std::vector<Word>& words) {
  std::string out;
  for (const auto& w : words) {
    std::string item;
    for (char c : w.text) {
      if (c == ':') item += '\\';
      item += c;
    }
    out += " " + sh_quote(w.help.empty() ? item : item + ":" + w.help);
  }
  return out;
}

std::string zsh_script(const std::vector<Node>& nodes, std::string_view name) {
  std::string fn = "_" + std::string(name);
  std::string node_arms, value_arms;
  for (const auto& n : nodes) {
    std::vector<Word> opts;
    for (const auto& o : n.options)
      for (const auto& s : o.spellings) opts.push_back({s, o.help});
    std::string posvals;
    for (const auto& v : n.positional_values) {
      posvals += ' ';
      posvals += sh_quote(v);
    }
    node_arms += fmt::format(
        "    {})\n      subs=({})\n      opts=({})\n      valopts=({})\n      posvals=({})\n      ;;\n",
        sh_quote(n.path), zsh_describe_list(n.subcommands), zsh_describe_list(opts),
        [&] {
          std::string s;
          for (const auto& w : n.value_option_words()) {
            s += ' ';
            s += sh_quote(w);
          }
          return s;
        }(),
        posvals);
    for (const auto& o : n.options) {
      if (!o.takes_value) continue;
      std::string body;
      // Fixed values go to compadd, a path option to _files, and any other value only shows a
      // 'value' message.
      if (!o.values.empty()) {
        body = "compadd --";
        for (const auto& v : o.values) {
          body += ' ';
          body += sh_quote(v);
        }
      } else {
        body = o.is_path ? "_files" : "_message 'value'";
      }
      for (const auto& s : o.spellings) value_arms += fmt::format("      {}) {} ;;\n", sh_quote(n.path + " " + s), body);
    }
  }
  // Uses the same walk as bash, but over zsh's 1-based words, starting at 2 after the command
  // name. A word counts as a subcommand when it matches an entry exactly or with a ":description"
  // suffix; (I) does the matching and (b) quotes the word's pattern characters. The funcstack
  // check calls the function directly when the file runs as that function, and registers it with
  // compdef otherwise.
  return fmt::format(R"(#compdef {name}

{fn}_node() {{
  subs=() opts=() valopts=() posvals=()
  case "$1" in
{node_arms}  esac
}}

{fn}() {{
  local cmd_path={qname} word prev_opt=''
  local -i skip=0 i
  local -a subs opts valopts posvals
  {fn}_node "$cmd_path"
  for (( i = 2; i < CURRENT; i++ )); do
    word="${{words[i]}}"
    if (( skip )); then
      skip=0
      continue
    fi
    case "$word" in
      --*=*) ;;
      -*)
        if (( ${{valopts[(Ie)$word]}} )); then
          skip=1
          prev_opt="$word"
        fi
        ;;
      *)
        if (( ${{subs[(I)${{(b)word}}(|:*)]}} )); then
          cmd_path="$cmd_path $word"
          {fn}_node "$cmd_path"
        fi
        ;;
    esac
  done
  if (( skip )); then
    case "$cmd_path $prev_opt" in
{value_arms}    esac
    return
  fi
  if [[ "$PREFIX" == -* ]]; then
    _describe -t options 'option' opts
  else
    (( ${{#subs}} )) && _describe -t commands 'command' subs
    (( ${{#posvals}} )) && compadd -- "${{posvals[@]}}"
  fi
}}

if [[ "${{funcstack[1]}}" == "{fn}" ]]; then
  {fn} "$@"
else
  compdef {fn} {name}
fi
)",
                     fmt::arg("name", name), fmt::arg("fn", fn), fmt::arg("qname", sh_quote(name)),
                     fmt::arg("node_arms", node_arms), fmt::arg("value_arms", value_arms));
}

std::string fish_script(const std::vector<Node>& nodes, std::string_view name) {
  // With the name vorn this gives __vorn_path, the function that prints the current path, plus the
  // lists __vorn_paths and __vorn_path_valopts that it consults.
  std::string fn = "__" + std::string(name) + "_path";
  std::string paths, valopts, lines;
  for (const auto& n : nodes) {
    paths += " " + fish_quote(n.path);
    for (const auto& w : n.value_option_words()) {
      valopts += ' ';
      valopts += fish_quote(n.path + " " + w);
    }
    // Each -n condition is a script string, so the path is quoted once inside the test and the
    // whole test is quoted again; a line applies only while the current path equals this node's
    // path.
    std::string cond = fish_quote(fmt::format("test ({}) = {}", fn, fish_quote(n.path)));
    for (const auto& s : n.subcommands)
      lines += fmt::format("complete -c {} -n {} -a {} -d {}\n", name, cond, fish_quote(s.text), fish_quote(s.help));
    for (const auto& v : n.positional_values)
      lines += fmt::format("complete -c {} -n {} -a {}\n", name, cond, fish_quote(v));
    for (const auto& o : n.options) {
      std::string line = fmt::format("complete -c {} -n {}", name, cond);
      for (const auto& s : o.spellings)
        line += s.starts_with("--") ? " -l " + fish_quote(s.substr(2)) : " -s " + fish_quote(s.substr(1));
      if (o.takes_value) {
        // Completion starts with file names off (-f), so -r -F turns them back on for path
        // options, while -x takes a value without file names.
        line += o.is_path ? " -r -F" : " -x";
        if (!o.values.empty()) line += " -a " + fish_quote(joined(o.values));
      }
      if (!o.help.empty()) line += " -d " + fish_quote(o.help);
      lines += line + "\n";
    }
  }
  // The path function walks like the others, except that a word extends the path only when "path
  // word" is itself a listed node path, and the value list holds "path option" pairs.
  return fmt::format(R"(# fish completion for {name}
set -g {fn}s{paths}
set -g {fn}_valopts{valopts}

function {fn}
    set -l cmd_path {qname}
    set -l skip 0
    for word in (commandline -opc)[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $word
            case '--*=*'
            case '-*'
                if contains -- "$cmd_path $word" ${fn}_valopts
                    set skip 1
                end
            case '*'
                if contains -- "$cmd_path $word" ${fn}s
                    set cmd_path "$cmd_path $word"
                end
        end
    end
    echo $cmd_path
end

complete -c {name} -f
{lines})",
                     fmt::arg("name", name), fmt::arg("fn", fn), fmt::arg("qname", fish_quote(name)),
                     fmt::arg("paths", paths), fmt::arg("valopts", valopts), fmt::arg("lines", lines));
}

// The node tables as maps from path (or "path option") to lists of words.
struct Tables {
  // Each field holds the rendered entries of one lookup table, in elvish map-pair form or
  // PowerShell assignment form.
  std::string subs, opts, valopts, vals, posvals;
};

Tables tables_of(const std::vector<Node>& nodes, bool powershell) {
  // A list renders as ['a' 'b'] for elvish and as @('a', 'b') for PowerShell.
  auto list = [&](const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : powershell ? ", " : " ") + doubled_quote(w, powershell);
    return powershell ? "@(" + out + ")" : "[" + out + "]";
  };
  // PowerShell's hash literals ignore case, so -v and -V would collide: its
  // tables are ordinal hashtables filled entry by entry.
  auto entry = [&](std::string_view table, const std::string& key, const std::vector<std::string>& words) {
    return powershell ? fmt::format("    ${}[{}] = {}\n", table, doubled_quote(key, true), list(words))
                      : fmt::format("        &{}={}\n", doubled_quote(key, false), list(words));
  };
  Tables t;
  // subs, opts, valopts and posvals get an entry for every node, even when the list is empty; vals
  // gets one only per spelling of a value-taking option, keyed "path option". A node "vorn board"
  // with subcommand list gives &'vorn board'=['list'] or $subs['vorn board'] = @('list').
  for (const auto& n : nodes) {
    t.subs += entry("subs", n.path, n.subcommand_words());
    t.opts += entry("opts", n.path, n.option_words());
    t.valopts += entry("valopts", n.path, n.value_option_words());
    t.posvals += entry("posvals", n.path, n.positional_values);
    for (const auto& o : n.options)
      if (o.takes_value)
        for (const auto& s : o.spellings) t.vals += entry("vals", n.path + " " + s, o.values);
  }
  return t;
}

std::string elvish_script(const std::vector<Node>& nodes, std::string_view name) {
  Tables t = tables_of(nodes, false);
  // vals is empty when no option takes a value, and elvish writes an empty map as [&], so the
  // placeholder keeps it a map literal; otherwise the entries start on a new line.
  t.vals = t.vals.empty() ? "&" : "\n" + t.vals;
  // The words end with the one being completed, so the loop covers all but the last; vals is
  // looked up with has-key because it holds only keys for value-taking options.
  return fmt::format(R"(# elvish completion for {name}
use str

set edit:completion:arg-completer[{name}] = {{|@words|
    var subs = [
{subs}    ]
    var opts = [
{opts}    ]
    var valopts = [
{valopts}    ]
    var vals = [{vals}    ]
    var posvals = [
{posvals}    ]
    var cmd-path = {qname}
    var skip = $false
    var prev-opt = ''
    var n = (count $words)
    for word $words[1..(- $n 1)] {{
        if $skip {{
            set skip = $false
            continue
        }}
        if (str:has-prefix $word '-') {{
            if (and (not (str:contains $word '=')) (has-value $valopts[$cmd-path] $word)) {{
                set skip = $true
                set prev-opt = $word
            }}
        }} elif (has-value $subs[$cmd-path] $word) {{
            set cmd-path = $cmd-path' '$word
        }}
    }}
    var cur = $words[-1]
    if $skip {{
        var key = $cmd-path' '$prev-opt
        if (has-key $vals $key) {{
            all $vals[$key]
        }}
    }} elif (str:has-prefix $cur '-') {{
        all $opts[$cmd-path]
    }} else {{
        all $subs[$cmd-path]
        all $posvals[$cmd-path]
    }}
}}
)",
                     fmt::arg("name", name), fmt::arg("qname", doubled_quote(name, false)), fmt::arg("subs", t.subs),
                     fmt::arg("opts", t.opts), fmt::arg("valopts", t.valopts), fmt::arg("vals", t.vals),
                     fmt::arg("posvals", t.posvals));
}

std::string powershell_script(const std::vector<Node>& nodes, std::string_view name) {
  Tables t = tables_of(nodes, true);
  // The hashtables are created first and then filled by the rendered assignments. Only elements
  // ending before the cursor count as typed words, -ccontains matches case-sensitively, and a
  // missing key yields null, which the $_ -and filter drops before the prefix test.
  return fmt::format(R"(# PowerShell completion for {name}
Register-ArgumentCompleter -Native -CommandName {qname} -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)
    $subs, $opts, $valopts, $vals, $posvals = 1..5 | ForEach-Object {{
        [System.Collections.Hashtable]::new([System.StringComparer]::Ordinal)
    }}
{subs}{opts}{valopts}{vals}{posvals}    $words = @()
    foreach ($element in $commandAst.CommandElements) {{
        if ($element.Extent.EndOffset -lt $cursorPosition) {{ $words += $element.ToString() }}
    }}
    $cmdPath = {qname}
    $skip = $false
    $prevOpt = ''
    for ($i = 1; $i -lt $words.Count; $i++) {{
        $word = $words[$i]
        if ($skip) {{ $skip = $false; continue }}
        if ($word.StartsWith('-')) {{
            if (-not $word.Contains('=') -and $valopts[$cmdPath] -ccontains $word) {{ $skip = $true; $prevOpt = $word }}
        }} elseif ($subs[$cmdPath] -ccontains $word) {{
            $cmdPath = "$cmdPath $word"
        }}
    }}
    if ($skip) {{ $candidates = @($vals["$cmdPath $prevOpt"]) }}
    elseif ($wordToComplete.StartsWith('-')) {{ $candidates = @($opts[$cmdPath]) }}
    else {{ $candidates = @($subs[$cmdPath]) + @($posvals[$cmdPath]) }}
    $candidates | Where-Object {{ $_ -and $_.StartsWith($wordToComplete) }} | ForEach-Object {{
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }}
}}
)",
                     fmt::arg("name", name), fmt::arg("qname", doubled_quote(name, true)), fmt::arg("subs", t.subs),
                     fmt::arg("opts", t.opts), fmt::arg("valopts", t.valopts), fmt::arg("vals", t.vals),
                     fmt::arg("posvals", t.posvals));
}

}  // namespace

void add_arguments(pc::Command& c) {
  // The five values also reach the generated scripts through possible_values, so `vorn completions
  // <Tab>` offers them.
  add_args(c, {pc::Arg::positional("shell", "SHELL", "Shell to generate completions for")
                   .make_required()
                   .values({{"bash", ""}, {"elvish", ""}, {"fish", ""}, {"powershell", ""}, {"zsh", ""}})});
}

std::expected<CompletionsArgs, std::string> from_matches(const pc::Matches& m) {
  return building([&] {
    // required throws when the shell is absent; an unmatched value falls through to the same
    // missing-argument message.
    std::string s = required(m, "shell");
    for (Shell shell : {Shell::bash, Shell::elvish, Shell::fish, Shell::powershell, Shell::zsh})
      if (shell_name(shell) == s) return CompletionsArgs{shell};
    throw BuildError{"the following required argument was not provided: shell"};
  });
}

// These spellings must stay equal to the values in add_arguments, since from_matches maps text
// back to a Shell through them.
std::string_view shell_name(Shell shell) {
  switch (shell) {
    case Shell::bash: return "bash";
    case Shell::elvish: return "elvish";
    case Shell::fish: return "fish";
    case Shell::powershell: return "powershell";
    case Shell::zsh: return "zsh";
  }
  return "bash";
}

std::string script(const pc::Command& root, Shell shell, std::string_view name) {
  auto nodes = nodes_of(root, name);
  switch (shell) {
    case Shell::bash: return bash_script(nodes, name);
    case Shell::elvish: return elvish_script(nodes, name);
    case Shell::fish: return fish_script(nodes, name);
    case Shell::powershell: return powershell_script(nodes, name);
    case Shell::zsh: return zsh_script(nodes, name);
  }
  return bash_script(nodes, name);
}

void run(const CompletionsArgs& args, const std::optional<std::filesystem::path>&,
         const std::optional<std::string>&) {
  // Describes the vorn tree under the name "vorn", ignores config and instance, and flushes the
  // output.
  fmt::print("{}", script(cli::vorn_command(), args.shell, "vorn"));
  std::fflush(stdout);
}

}  // namespace vorn::commands::completions
