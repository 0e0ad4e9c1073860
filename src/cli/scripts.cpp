// The completion scripts. Each one asks the program for the candidates of the
// command line being edited (see completion.h for the request and the reply)
// and hands them to its shell. @PROGRAM@ stands for the program's name,
// @FUNCTION@ for that name made fit for a shell function name, and @REQUEST@ for
// the request command (with or without descriptions).

#include <string>
#include <string_view>

#include "cli/completion.h"
#include "cli/text.h"

namespace cli {

namespace {

// The program gets the words before the cursor, then the current word, quoted so that it arrives
// even when empty. With "prog bundle --f" and cword 2, the slice holds one word, "bundle", and
// "--f" follows. A reply line starting with ":" sets the directive; other non-empty lines are
// candidates, with a description after a tab. A single candidate is cut at the tab because bash
// inserts it into the line. Several are padded to the longest value, so "bundle" and "serve" have
// their descriptions in one column.
constexpr std::string_view kBashScript = R"BASH(# bash completion for @PROGRAM@
#
# Load it into the current shell with:  source <(@PROGRAM@ completion bash)

__@FUNCTION@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        # Keeps "--folder=x" and "a:b" in one word, as the program sees them.
        _get_comp_words_by_ref -n =: cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
    fi

    local program=${words[0]}
    if [[ $program == "~/"* ]]; then
        program=$HOME/${program#"~/"}
    fi

    local reply
    reply=$("$program" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local directive=default line
    local -a candidates=()
    while IFS= read -r line; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            candidates+=("$line")
        fi
    done <<<"$reply"

    COMPREPLY=()
    case $directive in
    error)
        return 0
        ;;
    dirs)
        compopt -o filenames 2>/dev/null
        local dir
        while IFS= read -r dir; do
            COMPREPLY+=("$dir")
        done < <(compgen -d -- "$cur")
        return 0
        ;;
    esac

    if ((${#candidates[@]} == 0)); then
        if [[ $directive == default ]]; then
            compopt -o default 2>/dev/null
        fi
        return 0
    fi

    # One candidate is inserted as it is; several are listed with their
    # descriptions beside them.
    if ((${#candidates[@]} == 1)); then
        COMPREPLY=("${candidates[0]%%$'\t'*}")
        return 0
    fi
    local candidate value width=0
    for candidate in "${candidates[@]}"; do
        value=${candidate%%$'\t'*}
        ((${#value} > width)) && width=${#value}
    done
    for candidate in "${candidates[@]}"; do
        value=${candidate%%$'\t'*}
        if [[ $candidate == *$'\t'* ]]; then
            printf -v value '%-*s  (%s)' "$width" "$value" "${candidate#*$'\t'}"
        fi
        COMPREPLY+=("$value")
    done
}

complete -F __@FUNCTION@_complete @PROGRAM@
)BASH";

// zsh keeps words as typed, so (Q) removes one level of quoting before they go to the program.
// _describe splits each entry at its first plain colon, so colons in a value are escaped before
// the description is joined on: "a:b", a tab and "Text" become "a\:b:Text". An error directive or
// a failing program returns 1, which tells zsh that nothing matched. File names are offered only
// when there are no candidates and the directive is still "default".
constexpr std::string_view kZshScript = R"ZSH(#compdef @PROGRAM@
compdef _@FUNCTION@ @PROGRAM@

# zsh completion for @PROGRAM@
#
# Load it into the current shell with:  source <(@PROGRAM@ completion zsh)
# or save it as _@PROGRAM@ in a folder of $fpath.

_@FUNCTION@() {
  local program=${(Q)words[1]}
  local current=${(Q)words[CURRENT]}
  local -a args
  args=("${(@Q)words[2,CURRENT-1]}")

  local reply
  reply=$("$program" @REQUEST@ "${args[@]}" "$current" 2>/dev/null) || return 1

  local directive=default line value
  local -a candidates
  for line in "${(@f)reply}"; do
    if [[ $line == :* ]]; then
      directive=${line#:}
    elif [[ -n $line ]]; then
      value=${line%%$'\t'*}
      value=${value//:/\\:}
      if [[ $line == *$'\t'* ]]; then
        candidates+=("$value:${line#*$'\t'}")
      else
        candidates+=("$value")
      fi
    fi
  done

  case $directive in
    error) return 1 ;;
    dirs) _path_files -/; return ;;
  esac
  if (( ${#candidates} )); then
    _describe -t candidates '@PROGRAM@' candidates
  elif [[ $directive == default ]]; then
    _files
  fi
}

# Loaded from $fpath, this file is the completion function's body: run it.
# Sourced, it only defines the function.
if [[ ${funcstack[1]} == _@FUNCTION@ ]]; then
  _@FUNCTION@ "$@"
fi
)ZSH";

// Only the last reply line is checked for a directive, so it has to come after the candidates. The
// remaining lines are printed unchanged, because fish itself takes the text after a tab as the
// description. The first `complete` line erases earlier rules for the program, so loading the
// script twice doesn't stack them. In the second, -f turns off fish's own file names, which is why
// the function calls __fish_complete_path itself when the default directive comes with no
// candidates.
constexpr std::string_view kFishScript = R"FISH(# fish completion for @PROGRAM@
#
# Load it into the current shell with:  @PROGRAM@ completion fish | source

function __@FUNCTION@_complete
    set -l args (commandline -opc)
    set -l current (commandline -ct)
    set -l program $args[1]
    set -e args[1]
    type -q -- $program; or return

    set -l reply ($program @REQUEST@ $args "$current" 2>/dev/null)
    or return

    set -l directive default
    if test (count $reply) -gt 0; and string match -q -- ':*' $reply[-1]
        set directive (string sub -s 2 -- $reply[-1])
        set -e reply[-1]
    end

    switch $directive
        case error
            return
        case dirs
            __fish_complete_directories "$current"
            return
    end
    if test (count $reply) -eq 0
        if test "$directive" = default
            __fish_complete_path "$current"
        end
        return
    end
    printf '%s\n' $reply
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -a '(__@FUNCTION@_complete)'
)FISH";

// The elements starting before the cursor include the word being completed, so it is dropped from
// $words and passed separately: "prog bundle --f" sends "bundle", then "--f". After a space there
// is no such word and nothing is dropped. Returning nothing lets PowerShell fall back to its own
// file names, which serves both "dirs" and an empty default reply. The tooltip falls back to the
// value because CompletionResult rejects an empty one.
constexpr std::string_view kPowerShellScript = R"PS(# powershell completion for @PROGRAM@
#
# Load it into the current session with:
#   @PROGRAM@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@PROGRAM@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor; the one under it is the word to complete.
    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition })
    $program = $elements[0].Extent.Text
    $words = @($elements | Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })
    if ($WordToComplete -ne '' -and $words.Count -gt 0) {
        $words = @($words | Select-Object -SkipLast 1)
    }

    # Older argument passing drops an empty argument; quoting keeps it.
    $current = $WordToComplete
    $version = $PSVersionTable.PSVersion
    $legacy = $version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        "$PSNativeCommandArgumentPassing" -eq 'Legacy'
    if ($current -eq '' -and $legacy) { $current = '""' }

    $reply = @(& $program @REQUEST@ @words $current 2>$null)
    $directive = 'default'
    if ($reply.Count -gt 0 -and $reply[-1] -like ':*') {
        $directive = $reply[-1].Substring(1)
        $reply = @($reply | Select-Object -SkipLast 1)
    }
    if ($directive -eq 'error') { return '' }
    if ($directive -eq 'dirs') { return }

    $results = @(foreach ($line in $reply) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $value = $parts[0]
        $tip = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $value }
        [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $tip)
    })
    if ($results.Count -gt 0) { return $results }
    # An empty answer stops the shell from offering file names instead.
    if ($directive -ne 'default') { return '' }
}
)PS";

// Works byte by byte, so "my-tool" becomes "my_tool" and a character of two bytes becomes two
// underscores. A leading digit does no harm, as the scripts put an underscore before the name.
std::string FunctionName(const std::string& program) {
  std::string name;
  for (char c : program) {
    // Plain ranges keep the result independent of the locale, and bytes outside ASCII, which can
    // be negative in a char, fall through to the underscore.
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name.push_back(word ? c : '_');
  }
  return name;
}

}  // namespace

// Picks the shell's template and fills in its placeholders; `descriptions` only decides which
// request command the script will call.
std::string CompletionScript(Shell shell, const std::string& program, bool descriptions) {
  std::string_view script;
  // There is no default case: a value outside the enumerators would leave `script` empty and the
  // result an empty string.
  switch (shell) {
    case Shell::kBash:
      script = kBashScript;
      break;
    case Shell::kZsh:
      script = kZshScript;
      break;
    case Shell::kFish:
      script = kFishScript;
      break;
    case Shell::kPowerShell:
      script = kPowerShellScript;
      break;
  }
  std::string text(script);
  // The program's name goes in last, so a name that happens to contain another placeholder's text
  // is not expanded in turn.
  text = ReplaceAll(text, "@REQUEST@", descriptions ? kCompleteCommand : kCompleteNoDescCommand);
  // For "quillmere-cli" the bash function becomes __quillmere_cli_complete, while the command it
  // is registered for keeps its dash.
  text = ReplaceAll(text, "@FUNCTION@", FunctionName(program));
  return ReplaceAll(text, "@PROGRAM@", program);
}

}  // namespace cli
