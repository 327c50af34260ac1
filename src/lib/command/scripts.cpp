// Completion scripts. Each one asks the program's request command for the entries of the word
// under the cursor and hands them to the shell as plain data: no eval, no word list that the
// shell expands again, no Invoke-Expression. Entries with control characters are skipped
// (the request command drops them already). The request's standard error is discarded.

#include <string>
#include <string_view>

#include "lib/command/completion.hpp"

namespace zelkora::command {

namespace {

// The program's name as a command word, and as part of shell identifiers.
std::string programName(const Command& root) {
    // Every character other than an ASCII letter, digit, '.', '_' or '-' becomes '_', so "my app!"
    // yields "my_app_"; the result is spliced unquoted into shell code and, for PowerShell,
    // between single quotes, so none of the replaced characters can reach it.
    std::string name = root.Name();
    for (char& c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) c = '_';
    }
    return name;
}

// Shell function names are built from this, so '.' and '-' also become '_': "my.app-x" yields
// "my_app_x" and a bash function named __my_app_x_complete.
std::string identifier(const Command& root) {
    std::string id = programName(root);
    for (char& c : id) {
        if (c == '.' || c == '-') c = '_';
    }
    return id;
}

// Scans the template once from left to right: at each position a whole "@PROG@" (6 characters) or
// "@ID@" (4 characters) is replaced and skipped, anything else is copied one character at a time.
// Inserted names are never rescanned, and both are computed once per call.
std::string fill(std::string_view tmpl, const Command& root) {
    const std::string prog = programName(root);
    const std::string id = identifier(root);
    std::string out;
    for (std::size_t i = 0; i < tmpl.size();) {
        // substr on a string_view only narrows the view, so this test copies nothing.
        if (tmpl.substr(i).starts_with("@PROG@")) {
            out += prog;
            i += 6;
        } else if (tmpl.substr(i).starts_with("@ID@")) {
            out += id;
            i += 4;
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

// Bash: rebuilds the words from COMP_LINE by joining COMP_WORDS pieces that touch, calls the
// program's __complete with the words after its name, and reads the last line ":N" as the
// directive, where bit 1 means offer nothing. Each entry must start with the text up to the word's
// last break character, which is cut off, and must match what was typed either raw or %q-quoted;
// it is inserted quoted. With no entry and bit 2 clear, readline's default completion takes over.
constexpr std::string_view kBash = R"BASH(# bash completion for @PROG@
#
# The entries come from "@PROG@ __complete <words>": one "value<TAB>description" per line, then
# ":<directive>". They are read as data and never run as code.

__@ID@_complete() {
    local -a words=() lines=()
    local i w rest trimmed pos=0 line=${COMP_LINE-}

    # bash splits words at the characters of COMP_WORDBREAKS ("=", ":" and others); pieces
    # that touch each other in the line form one word again.
    if [[ -z $line ]]; then
        words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
    else
        for ((i = 0; i <= COMP_CWORD; i++)); do
            w=${COMP_WORDS[i]}
            rest=${line:pos}
            trimmed=${rest#"${rest%%[![:space:]]*}"}
            if ((i > 0 && ${#rest} == ${#trimmed})); then
                words[${#words[@]}-1]+=$w
            else
                words+=("$w")
            fi
            pos=$((pos + ${#rest} - ${#trimmed} + ${#w}))
        done
    fi

    # Readline replaces only the part of the word after its last word-break character, so
    # the entries drop everything up to it ("--format=" of "--format=json", "prod:" of
    # "prod:eu"). The break on its own is a word of COMP_WORDS, but never replaced.
    local cur=${words[${#words[@]}-1]} prefix= wb=${COMP_WORDBREAKS-}
    for ((i = ${#cur} - 1; i >= 0; i--)); do
        if [[ $wb == *"${cur:i:1}"* ]]; then
            prefix=${cur:0:i+1}
            break
        fi
    done
    local typed=${cur:${#prefix}}
    COMPREPLY=()
    mapfile -t lines < <("${words[0]}" __complete "${words[@]:1}" 2>/dev/null)

    local n=${#lines[@]}
    ((n > 0)) || return 0
    local directive=${lines[n-1]}
    [[ $directive =~ ^:[0-9]+$ ]] || return 0
    directive=${directive#:}
    if ((directive & 1)); then
        return 0
    fi

    local value quoted
    for ((i = 0; i < n - 1; i++)); do
        value=${lines[i]%%$'\t'*}
        [[ $value == *[[:cntrl:]]* ]] && continue
        [[ $value == "$prefix"* ]] || continue
        value=${value:${#prefix}}
        # Inserted quoted, so that running the line later cannot expand the entry either.
        printf -v quoted '%q' "$value"
        [[ -z $value ]] && quoted=
        [[ $value == "$typed"* || $quoted == "$typed"* ]] || continue
        COMPREPLY+=("$quoted")
    done

    if ((${#COMPREPLY[@]} == 0 && (directive & 2) == 0)); then
        compopt -o default 2>/dev/null
    fi
    return 0
}

complete -F __@ID@_complete @PROG@
)BASH";

// Zsh: passes the words before the cursor plus $PREFIX, the typed part of the current word. Colons
// in values are escaped because _describe reads the first unescaped ':' as the start of the
// description; empty values and fields with control characters are skipped. With no candidate,
// _files is offered unless bit 2 is set. The tail calls the function directly when zsh autoloads
// the file and otherwise registers it with compdef.
constexpr std::string_view kZsh = R"ZSH(#compdef @PROG@
# zsh completion for @PROG@
#
# The entries come from "@PROG@ __complete <words>": one "value<TAB>description" per line, then
# ":<directive>". They are read as data and never run as code.

_@ID@() {
    local -a lines candidates
    local line value desc directive

    while IFS= read -r line; do
        lines+=("$line")
    done < <("${words[1]}" __complete "${(@)words[2,CURRENT-1]}" "$PREFIX" 2>/dev/null)

    (( ${#lines} )) || return 1
    directive=${lines[-1]}
    [[ $directive == :<-> ]] || return 1
    directive=${directive#:}
    (( directive & 1 )) && return 1

    for line in "${(@)lines[1,-2]}"; do
        value=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        [[ -z $value || $value == *[[:cntrl:]]* || $desc == *[[:cntrl:]]* ]] && continue
        value=${value//:/\\:}
        if [[ -n $desc ]]; then
            candidates+=("$value:$desc")
        else
            candidates+=("$value")
        fi
    done

    if (( ${#candidates} )); then
        _describe -t values 'values' candidates
        return
    fi
    (( directive & 2 )) && return 1
    _files
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@ID@ "$@"
else
    compdef _@ID@ @PROG@
fi
)ZSH";

// Fish: prints each entry as value, tab, description, the form complete -a reads as candidate plus
// description. The first complete line erases earlier completions for the program; -f on the
// second turns off fish's own file names, so they appear only from __fish_complete_path, when no
// entry was printed and bit 2 is clear (bit 1 has already returned).
constexpr std::string_view kFish = R"FISH(# fish completion for @PROG@
#
# The entries come from "@PROG@ __complete <words>": one "value<TAB>description" per line, then
# ":<directive>". They are read as data and never run as code.

function __@ID@_entries
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l lines ($tokens[1] __complete $tokens[2..-1] "$current" 2>/dev/null)
    test (count $lines) -gt 0; or return
    string match -qr '^:[0-9]+$' -- $lines[-1]; or return
    set -l directive (string sub -s 2 -- $lines[-1])
    test (math "$directive % 2") -eq 1; and return
    set -e lines[-1]

    set -l found 0
    for line in $lines
        set -l parts (string split -m 1 \t -- $line)
        test -n "$parts[1]"; or continue
        string match -qr '[[:cntrl:]]' -- $parts; and continue
        if test (count $parts) -gt 1
            printf '%s\t%s\n' $parts[1] $parts[2]
        else
            printf '%s\n' $parts[1]
        end
        set found 1
    end
    # File names only when the directive allows them and there is no entry.
    if test $found -eq 0; and test (math "$directive % 4") -eq 0
        __fish_complete_path "$current"
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@ID@_entries)'
)FISH";

// PowerShell: rebuilds the words from the command's element extents, cut at the cursor, and adds
// an empty word when a new word is being started. Entries must start with the word being completed
// under ordinal comparison. Values that are not plain words go in single quotes with inner quotes
// doubled, so it's becomes 'it''s'. Returning '' stops PowerShell's file-name fallback; returning
// nothing, when bit 2 is clear and no entry matched, allows it.
constexpr std::string_view kPowerShell = R"PS(# powershell completion for @PROG@
#
# The entries come from "@PROG@ __complete <words>": one "value<TAB>description" per line, then
# ":<directive>". They are read as data and never run as code.

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words up to the cursor, as typed.
    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        $start = $element.Extent.StartOffset
        if ($start -ge $CursorPosition) { break }
        $text = $element.Extent.Text
        if ($element.Extent.EndOffset -gt $CursorPosition) {
            $text = $text.Substring(0, $CursorPosition - $start)
        }
        $words += $text
    }
    if ($WordToComplete -eq '') { $words += '' }
    if ($words.Count -lt 1) { return }

    $arguments = @('__complete') + @($words | Select-Object -Skip 1)
    # Older PowerShell drops empty arguments when it starts a program.
    if ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy') {
        $arguments = $arguments | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } }
    }
    $lines = @(& '@PROG@' @arguments 2>$null)

    # An empty string keeps PowerShell from offering file names.
    if ($lines.Count -lt 1) { return '' }
    $last = [string]$lines[-1]
    if ($last -notmatch '^:[0-9]+$') { return '' }
    $directive = [int]$last.Substring(1)
    if ($directive -band 1) { return '' }

    $results = @()
    foreach ($line in ($lines | Select-Object -SkipLast 1)) {
        $parts = ([string]$line).Split([char]9, 2)
        $value = $parts[0]
        $desc = if ($parts.Count -gt 1) { $parts[1] } else { '' }
        if ($value -match '\p{Cc}' -or $desc -match '\p{Cc}') { continue }
        if (-not $value.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) { continue }
        # Inserted in single quotes unless it is a plain word, so that it is never expanded.
        $insert = $value
        if ($insert -notmatch '^[\w./:=@%+,-]+$') { $insert = "'" + $insert.Replace("'", "''") + "'" }
        $item = if ($value -ne '') { $value } else { "''" }
        $tip = if ($desc -ne '') { $desc } else { $item }
        $results += [System.Management.Automation.CompletionResult]::new($insert, $item, 'ParameterValue', $tip)
    }
    if ($results.Count -eq 0) {
        if ($directive -band 2) { return '' }
        return
    }
    $results
}
)PS";

}  // namespace

// Each generator only fills the program's name into its template, so the script depends on nothing
// else in the tree.
std::string BashCompletionScript(const Command& root) {
    return fill(kBash, root);
}
std::string ZshCompletionScript(const Command& root) {
    return fill(kZsh, root);
}
std::string FishCompletionScript(const Command& root) {
    return fill(kFish, root);
}
std::string PowerShellCompletionScript(const Command& root) {
    return fill(kPowerShell, root);
}

}  // namespace zelkora::command
