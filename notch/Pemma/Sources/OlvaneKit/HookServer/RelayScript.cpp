// The relay's two files as Pemma writes them at every start: the shell
// wrapper the agents run and the Python 3 script it starts.

#include "RelayScript.hpp"

namespace pemma {

// The text starts right after the opening parenthesis because the kernel looks for #! in a
// script's first two bytes. Python's output is captured whole and dropped on a nonzero exit, so a
// half-written answer never reaches the agent. An empty result, even from a run that succeeded,
// falls through to the argument scan: "--agent copilot permissionRequest" prints
// {"permissionDecision":"ask"}, the same answer permission_output gives without a decision, so
// change both together. "del sys.argv[0]" drops the "-c" entry and leaves the script's path first,
// as main() expects. The run text is single-quoted, so an apostrophe inside would end it early.
const std::string_view lkHookShellWrapper = R"RELAY(#!/bin/sh
# Pemma's hook relay: runs lk-hook.py beside it with the user's python3 and,
# when that gives no answer (no python3, Pemma closed, any failure), prints
# the agent's neutral answer so the agent never waits or fails. Pemma
# rewrites this file at every start. It runs on every tool call, so it
# starts no program it can do without: only python3, with neither the
# user's environment nor site packages (-I -S).
case $0 in
  */*) dir=${0%/*} ;;
  *) dir=. ;;
esac
[ -n "$dir" ] || dir=/
py=
if [ -x /usr/bin/xcode-select ] && [ "$(uname -s)" = Darwin ]; then
  if /usr/bin/xcode-select -p >/dev/null 2>&1; then py=/usr/bin/python3; fi
elif command -v python3 >/dev/null 2>&1; then
  py=python3
fi
# lk-hook.py runs from its compiled code, kept in __pycache__ beside it
# (Pemma deletes that folder at every start), so that Python does not parse
# the script on every call; a missing, stale or unreadable cache is compiled
# again from the script.
run='import sys
from importlib.machinery import SourceFileLoader
script = sys.argv[1]
del sys.argv[0]
loader = SourceFileLoader("__main__", script)
try:
    code = loader.get_code("__main__")
except Exception:
    import os
    from importlib.util import cache_from_source
    try:
        os.unlink(cache_from_source(script))
    except OSError:
        pass
    code = loader.get_code("__main__")
exec(code, {"__name__": "__main__", "__file__": script, "__builtins__": __builtins__})'
out=
if [ -n "$py" ]; then
  out=$("$py" -I -S -c "$run" "$dir/lk-hook.py" "$@" 2>/dev/null) || out=
fi
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  exit 0
fi
copilot=0 request=0 antigravity=0 pre=0
for arg in "$@"; do
  case $arg in
    copilot) copilot=1 ;;
    permissionRequest | PermissionRequest) request=1 ;;
    antigravity) antigravity=1 ;;
    PreToolUse) pre=1 ;;
  esac
done
if [ "$copilot" = 1 ]; then
  if [ "$request" = 1 ]; then printf '%s\n' '{"permissionDecision":"ask"}'; else printf '%s\n' '{}'; fi
elif [ "$antigravity" = 1 ] && [ "$pre" = 1 ]; then
  printf '%s\n' '{"decision":"ask"}'
fi
exit 0
)RELAY";

// json is imported only in the branch that calls main(), yet send_only, request and others use it
// as a global, so they work only after that import. main() maps event names through CANONICAL
// before it branches: BeforeTool from antigravity becomes PreToolUse and reaches
// antigravity_check, which waits 3 seconds for a first reply and 115 more after each pending one.
// Lines keeps the bytes past a line feed for that next read. PermissionRequest waits up to 118
// seconds for its reply. os._exit skips Python's own flush, so without the flush before it
// status_line's output could be lost.
const std::string_view lkHookPython = R"RELAY(#!/usr/bin/env python3
# Pemma's hook relay. An agent runs it (through the lk-hook wrapper beside
# it) for every hook: it reads the agent's JSON on standard input, adds the
# terminal, folder and session title, sends one JSON line to Pemma's socket
# and, where the agent waits for a decision, prints Pemma's answer in the
# agent's own form. It never fails the agent: every error ends in the
# agent's neutral answer and exit status 0. Pemma rewrites this file at
# every start. It runs on every tool call: modules that only some runs need
# are loaded where they are used, and json once the run goes past the
# early end for a closed Pemma.
import os
import stat
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DENIED = "Denied from Olvane"
CHANGE_PLAN = "The user wants to change the plan and will type the changes in the terminal."
HEAD_BYTES = 16384
TAIL_BYTES = 262144
CANONICAL = {}
for _name, _aliases in (
    ("PreToolUse", ("BeforeTool", "BeforeToolSelection", "pre_tool_use", "preToolUse")),
    ("PostToolUse", ("AfterTool", "AfterModel", "PostInvocation", "post_tool_use", "postToolUse")),
    ("UserPromptSubmit", ("BeforeAgent", "PreInvocation", "user_prompt_submit", "userPromptSubmitted")),
    ("Stop", ("AfterAgent", "stop", "agentStop")),
    ("SessionStart", ("startup", "session_start", "sessionStart")),
    ("SessionEnd", ("exit", "session_end", "sessionEnd")),
    ("Notification", ("notification",)),
    ("PermissionRequest", ("permissionRequest",)),
):
    for _alias in _aliases:
        CANONICAL[_alias] = _name


def text(value):
    return value if isinstance(value, str) else ""


def socket_path():
    path = os.environ.get("OLVANE_SOCKET") or os.path.join(HERE, "lk.sock")
    return os.path.expanduser(path)


def pemma_listening():
    """False when nothing is at the socket's path: Pemma is closed, so the
    run skips the work that only feeds it (transcripts, the Codex check)
    and ends at once in the agent's neutral answer."""
    try:
        return stat.S_ISSOCK(os.stat(socket_path()).st_mode)
    except OSError:
        return False


# Agents that get an answer even from a closed Pemma; every other agent, and
# question mode, get no output then.
ANSWERED_AGENTS = ("gemini", "antigravity", "muse", "copilot")


def parse_args(args):
    """The agent name ("--agent NAME") and the first other argument."""
    agent, positional, i = None, None, 0
    while i < len(args):
        if args[i] == "--agent" and i + 1 < len(args):
            agent = args[i + 1]
            i += 2
            continue
        if positional is None:
            positional = args[i]
        i += 1
    return agent, positional


def silent_when_closed(args):
    """True when the run's answer with Pemma closed is no output at all:
    not in status-line mode (the user's previous status line still runs)
    and not for the agents that are always answered."""
    return "--statusline" not in args and parse_args(args)[0] not in ANSWERED_AGENTS


def pemma_closed():
    """True when nothing listens at the socket: no file there, or the file
    of a Pemma that has quit (it stays until the next start). Checked with
    the bare socket module, before anything else is loaded. When Pemma is
    there, the probe is closed unused: Pemma answers an empty request
    {"ok":true} and does nothing else. A full backlog or any other doubt
    counts as open, and the run goes on as usual."""
    import _socket
    probe = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
    try:
        probe.settimeout(0.3)
        probe.connect(socket_path())
        return False
    except (FileNotFoundError, ConnectionRefusedError, NotADirectoryError):
        return True
    except OSError:
        return False
    finally:
        probe.close()


def connect(timeout):
    """A connection to Pemma, or an OSError. A listener of another user
    counts as no Pemma: it could answer requests in the user's name."""
    import socket
    import struct
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.settimeout(timeout)
        sock.connect(socket_path())
        creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        if struct.unpack("3i", creds)[1] != os.getuid():
            raise OSError("listener of another user")
        return sock
    except BaseException:
        sock.close()
        raise


def send_only(message, timeout=0.3):
    try:
        sock = connect(timeout)
        try:
            sock.sendall(json.dumps(message, separators=(",", ":")).encode() + b"\n")
        finally:
            sock.close()
    except Exception:
        pass


class Lines:
    """Reply lines of one connection, read against a deadline."""

    def __init__(self, sock, timeout):
        self.sock = sock
        self.buffer = b""
        self.closed = False
        self.extend(timeout)

    def extend(self, timeout):
        import time
        self.deadline = time.monotonic() + timeout

    def next(self):
        """The next line (without its line feed), or None at the end of the
        stream; TimeoutError when the deadline passes."""
        import time
        while b"\n" not in self.buffer and not self.closed:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError()
            self.sock.settimeout(left)
            piece = self.sock.recv(4096)
            if not piece:
                self.closed = True
            self.buffer += piece
        if b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            return line
        if self.buffer:
            line, self.buffer = self.buffer, b""
            return line
        return None


def parse_reply(line):
    if line is None:
        return None
    body = line.decode("utf-8", "replace").strip()
    if not body:
        return {}
    try:
        reply = json.loads(body)
    except ValueError:
        return None
    return reply if isinstance(reply, dict) else None


def request(message, timeout):
    """Sends the message and gives Pemma's reply object, or None."""
    try:
        sock = connect(timeout)
    except Exception:
        return None
    try:
        sock.sendall(json.dumps(message, separators=(",", ":")).encode() + b"\n")
        reply = parse_reply(Lines(sock, timeout).next())
        return reply if reply else None
    except Exception:
        return None
    finally:
        sock.close()


def open_regular(path, flags=0):
    """A descriptor of a regular file, opened without blocking (a FIFO would
    hang the agent), or None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | flags)
    except OSError:
        return None
    try:
        if stat.S_ISREG(os.fstat(fd).st_mode):
            return fd
    except OSError:
        pass
    os.close(fd)
    return None


def read_at(fd, start, count, piece=65536):
    out = []
    os.lseek(fd, start, os.SEEK_SET)
    while count > 0:
        chunk = os.read(fd, min(piece, count))
        if not chunk:
            break
        out.append(chunk)
        count -= len(chunk)
    return b"".join(out)


def add_session_name(data):
    path = text(data.get("transcript_path"))
    if not path:
        return
    fd = open_regular(os.path.expanduser(path))
    if fd is None:
        return
    try:
        head = read_at(fd, 0, HEAD_BYTES)
        for line in head.split(b"\n"):
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if isinstance(entry, dict) and text(entry.get("cwd")):
                data["session_root"] = entry["cwd"]
                break
        size = os.fstat(fd).st_size
        start = max(0, size - TAIL_BYTES)
        lines = read_at(fd, start, size - start).split(b"\n")
        if start > 0:
            lines = lines[1:]
        ai_title = None
        for line in reversed(lines):
            if b'"type":"custom-title"' not in line and b'"type":"ai-title"' not in line:
                continue
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if not isinstance(entry, dict):
                continue
            kind = entry.get("type")
            if kind == "custom-title" and text(entry.get("customTitle")):
                data["session_title"] = entry["customTitle"]
                return
            if kind == "ai-title" and ai_title is None:
                ai_title = text(entry.get("aiTitle"))
        if ai_title:
            data["session_title"] = ai_title
    except Exception:
        pass
    finally:
        os.close(fd)


# Terminals that set no TERM_PROGRAM leave a variable of their own in the
# shells they start: it names the terminal's desktop id.
TERMINAL_MARKS = (("GNOME_TERMINAL_SCREEN", "org.gnome.Terminal"), ("GNOME_TERMINAL_SERVICE", "org.gnome.Terminal"),
                  ("PTYXIS_VERSION", "org.gnome.Ptyxis"), ("KONSOLE_VERSION", "org.kde.konsole"),
                  ("TILIX_ID", "com.gexperts.Tilix"), ("ALACRITTY_WINDOW_ID", "Alacritty"),
                  ("ALACRITTY_SOCKET", "Alacritty"), ("KITTY_WINDOW_ID", "kitty"),
                  ("WEZTERM_PANE", "org.wezfurlong.wezterm"), ("GHOSTTY_RESOURCES_DIR", "com.mitchellh.ghostty"))


def add_context(data, event_mode):
    env = os.environ
    for key, var in (("term_program", "TERM_PROGRAM"), ("iterm_session_id", "ITERM_SESSION_ID"),
                     ("term_session_id", "TERM_SESSION_ID"), ("bundle_id", "__CFBundleIdentifier")):
        if key not in data:
            data[key] = env.get(var, "")
    if not text(data.get("bundle_id")):
        for var, desktop_id in TERMINAL_MARKS:
            if env.get(var):
                data["bundle_id"] = desktop_id
                break
    if not text(data.get("cwd")):
        cwd = ""
        for key in ("workspacePaths", "workspace_roots"):
            roots = data.get(key)
            if isinstance(roots, list) and roots:
                cwd = text(roots[0])
                break
        if not cwd and event_mode:
            cwd = text(data.get("workdir"))
        data["cwd"] = cwd or os.getcwd()
    add_session_name(data)


def fill_tool_fields(data):
    if "tool_name" not in data:
        call = data.get("toolCall")
        name = text(data.get("toolName"))
        if not name and isinstance(call, dict):
            name = text(call.get("name"))
        if not name:
            name = text(data.get("tool"))
        if name:
            data["tool_name"] = name
    if "tool_input" not in data:
        args = data.get("toolArgs")
        call = data.get("toolCall")
        if isinstance(args, dict):
            data["tool_input"] = args
        elif isinstance(call, dict) and isinstance(call.get("args"), dict):
            copy = dict(call["args"])
            for upper, lower in (("CommandLine", "command"), ("FilePath", "file_path"), ("Path", "path"),
                                 ("Url", "url"), ("Query", "query"), ("Pattern", "pattern")):
                if upper in copy:
                    copy[lower] = copy[upper]
            data["tool_input"] = copy
    if "session_id" not in data:
        for key in ("conversationId", "conversation_id", "sessionId", "GEMINI_SESSION_ID"):
            if text(data.get(key)):
                data["session_id"] = data[key]
                return
        if os.environ.get("GEMINI_SESSION_ID"):
            data["session_id"] = os.environ["GEMINI_SESSION_ID"]


def records(blob, drop_first):
    lines = blob.split(b"\n")[:-1]  # only lines that end in a line feed
    return lines[1:] if drop_first else lines


def codex_auto_review(data):
    """True only when the request is proven to belong to a turn that Codex
    reviews by itself; any doubt gives False."""
    try:
        tool = data.get("tool_name")
        session = data.get("session_id")
        transcript = data.get("transcript_path")
        if data.get("hook_event_name") != "PermissionRequest" or not text(tool) or tool.startswith("mcp__"):
            return False
        if not text(session) or not text(transcript):
            return False
        home = os.path.realpath(os.environ.get("CODEX_HOME") or os.path.expanduser("~/.codex"))
        if not os.path.isdir(home):
            return False
        real = os.path.realpath(transcript)
        if not any(real.startswith(os.path.join(home, d) + os.sep) for d in ("sessions", "archived_sessions")):
            return False
        fd = open_regular(real, os.O_NOFOLLOW)
        if fd is None:
            return False
        try:
            size = os.fstat(fd).st_size
            head = read_at(fd, 0, min(size, 1048576))
            start = max(0, size - 8388608)
            tail = read_at(fd, start, size - start)
        finally:
            os.close(fd)
        first = records(head, False)
        if not first:
            return False
        meta = json.loads(first[0])
        if not isinstance(meta, dict) or meta.get("type") != "session_meta" or not isinstance(meta.get("payload"), dict):
            return False
        meta = meta["payload"]
        if session not in (meta.get("id"), meta.get("session_id")):
            return False
        if meta.get("thread_source") == "guardian_review" and meta.get("source") == {"subagent": {"other": "guardian"}}:
            return True
        turn = data.get("turn_id")
        if not text(turn):
            return False
        seen = set()
        for line in records(tail, start > 0):
            if b"turn_context" not in line:
                continue
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if not isinstance(entry, dict) or entry.get("type") != "turn_context":
                continue
            payload = entry.get("payload")
            if not isinstance(payload, dict) or payload.get("turn_id") != turn:
                continue
            reviewer = payload.get("approvals_reviewer")
            if reviewer not in ("auto_review", "strict_auto_review"):
                return False
            seen.add(reviewer)
        return len(seen) == 1
    except Exception:
        return False


def question_answer(data, reply):
    tool_input = data.get("tool_input")
    questions = tool_input.get("questions", []) if isinstance(tool_input, dict) else []
    answers = reply.get("answers")
    return {"questions": questions, "answers": answers if isinstance(answers, dict) else {}}


def claude_form(event, decision):
    return {"hookSpecificOutput": {"hookEventName": event, "decision": decision}}


def permission_output(agent, data, reply):
    decision = text(reply.get("permissionDecision")) if reply else ""
    if agent == "hermes":
        choice = "once" if decision == "allow" else decision
        return {"choice": choice} if choice in ("once", "always", "deny") else None
    if decision in ("allow", "always"):
        if agent in ("copilot", "muse"):
            return {"permissionDecision": "allow"}
        result = {"behavior": "allow"}
        if decision == "always" and agent != "codex":
            suggestions = data.get("permission_suggestions")
            result["updatedPermissions"] = suggestions if suggestions is not None else []
        if data.get("tool_name") == "ExitPlanMode":
            tool_input = data.get("tool_input")
            result["updatedInput"] = tool_input if tool_input is not None else {}
            mode = reply.get("mode")
            if mode in ("auto", "default"):
                result["updatedPermissions"] = [{"type": "setMode", "mode": mode, "destination": "session"}]
        return claude_form("PermissionRequest", result)
    if decision == "deny":
        if agent in ("copilot", "muse"):
            return {"permissionDecision": "deny"}
        return claude_form("PermissionRequest", {"behavior": "deny", "message": DENIED})
    if decision == "answer":
        answer = {"behavior": "allow", "updatedInput": question_answer(data, reply)}
        return claude_form("PermissionRequest", answer)
    if decision == "change_plan":
        return claude_form("PermissionRequest", {"behavior": "deny", "interrupt": True, "message": CHANGE_PLAN})
    return {"permissionDecision": "ask"} if agent == "copilot" else None


def antigravity_check(data):
    answer = {"decision": "ask"}
    data["olvane_kind"] = "agy_pre_tool"
    try:
        sock = connect(3)
    except Exception:
        return answer
    try:
        sock.sendall(json.dumps(data, separators=(",", ":")).encode() + b"\n")
        lines = Lines(sock, 3)
        while True:
            reply = parse_reply(lines.next())
            if reply is None:
                return answer
            if reply.get("pending") is True:
                lines.extend(115)
                continue
            break
        decision = reply.get("permissionDecision")
        if decision in ("allow", "always"):
            return {"decision": "allow"}
        if decision == "deny":
            return {"decision": "deny", "reason": DENIED}
        return answer
    except Exception:
        return answer
    finally:
        sock.close()


def run_previous_status_line(raw):
    import signal
    import subprocess
    try:
        with open(os.path.join(HERE, "statusline-previous.json"), "rb") as f:
            saved = json.load(f)
        command = text(saved.get("command")) if isinstance(saved, dict) else ""
        if not command:
            return b""
        child = subprocess.Popen(["/bin/sh", "-c", command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            out, _ = child.communicate(raw, timeout=10)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except OSError:
                pass
            out, _ = child.communicate()
        return out or b""
    except Exception:
        return b""


def status_line(raw):
    try:
        data = json.loads(raw) if raw.strip() else {}
    except ValueError:
        data = {}
    if not isinstance(data, dict):
        data = {}
    session = data.get("session_id")
    limits = data.get("rate_limits")
    send_only({"olvane_kind": "statusline", "session_id": session if session is not None else "",
               "rate_limits": limits if limits is not None else {}})
    out = run_previous_status_line(raw)
    if out:
        sys.stdout.buffer.write(out)


def main():
    args = sys.argv[1:]
    raw = sys.stdin.buffer.read()
    if "--statusline" in args:
        status_line(raw)
        return
    if not raw.strip():
        return
    data = json.loads(raw)
    if not isinstance(data, dict):
        return
    if "--ask" in args:
        if data.get("tool_name") != "AskUserQuestion" or not pemma_listening():
            return
        data["olvane_kind"] = "ask_user_question"
        add_context(data, False)
        reply = request(data, 125)
        if reply and reply.get("permissionDecision") == "answer":
            emit({"hookSpecificOutput": {"hookEventName": "PreToolUse", "permissionDecision": "allow",
                                         "updatedInput": question_answer(data, reply)}})
        return
    agent, positional = parse_args(args)
    if agent is not None and "olvane_agent" not in data:
        data["olvane_agent"] = agent
    if "olvane_agent" not in data and os.environ.get("CLAUDE_CODE_ENTRYPOINT") == "claude-desktop":
        data["olvane_agent"] = "claude-desktop"
    listening = pemma_listening()
    if listening:
        add_context(data, True)
    try:
        name = text(data.get("hook_event_name")) or (positional or "")
        if name:
            data["hook_event_name"] = CANONICAL.get(name, name)
        fill_tool_fields(data)
    except Exception:
        pass
    event = text(data.get("hook_event_name"))
    agent = agent or ""
    if agent == "antigravity" and event == "PreToolUse":
        emit(antigravity_check(data))
        return
    if event == "PermissionRequest":
        if agent == "codex" and listening and codex_auto_review(data):
            return
        out = permission_output(agent, data, request(data, 118))
        if out is not None:
            emit(out)
        return
    send_only(data)
    if agent in ("gemini", "antigravity", "muse", "copilot"):
        emit({})


def emit(answer):
    sys.stdout.write(json.dumps(answer))
    sys.stdout.flush()


if __name__ == "__main__":
    try:
        if silent_when_closed(sys.argv[1:]) and pemma_closed():
            # Nothing to send and nothing to print: the input is still read
            # to its end, so that the agent's write never fails.
            sys.stdin.buffer.read()
        else:
            import json
            main()
    except BaseException:
        pass
    try:
        sys.stdout.flush()
    except BaseException:
        pass
    os._exit(0)
)RELAY";

}  // namespace pemma
