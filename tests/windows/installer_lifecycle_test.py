#!/usr/bin/env python3
"""The installer's life under wine, silently, in the test stage's prefix:
install; the files, shortcut and registry values it leaves; the installed
self-test against the fixture CLI; the autostart option and the autostart
command; an upgrade while the tray runs; uninstall; a second install.

The running tray is played by tests/windows/tray_stand_in.cpp until the
Windows shell exists: it owns the tray's message-only window and nothing else.

Prints the installer's size and the install and uninstall times under wine
(figures, not checks).
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from wine_user import (PENDING_KEY, RUN_KEY, RUN_VALUE, UNINSTALL_KEY, Failures, WineUser, read_shell_link,
                       step, wait_until, windows_path)

DESCRIPTION = "Vantrel Desktop Tray — read-only visibility into the local cross-agent memory layer"
RUN_LOCATION = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run\Vantrel"
USAGE = "usage: vantrel-tray-autostart enable|disable|status\n"


def staged_programs(stage):
    """The programs that went into the installer (the WebView2 loader among
    them when the build had one), as the stage's list names them."""
    lines = (stage / "contents").read_text().splitlines()
    return [stage / line.split("  ", 1)[1] for line in lines if line]


def installed_files(stage):
    """What Setup puts in the program folder: the staged programs, the icon
    and the uninstaller."""
    return sorted([p.name for p in staged_programs(stage)] + ["vantrel.ico", "uninstall.exe"])


def check_installed(user, stage, version, failures):
    inst = user.install_dir_windows
    present = sorted(p.name for p in user.install_dir.iterdir()) if user.install_dir.is_dir() else []
    failures.equal(present, installed_files(stage), "files in the program folder")
    for program in staged_programs(stage):
        installed = user.install_dir / program.name
        failures.check(installed.is_file() and installed.read_bytes() == program.read_bytes(),
                       f"{program.name} is not the one built")

    if failures.check(user.shortcut.is_file(), f"no Start-menu shortcut at {user.shortcut}"):
        link = read_shell_link(user.shortcut)
        failures.equal(link.get("target"), inst + r"\vantrel-tray.exe", "shortcut target")
        failures.equal(link.get("working_dir"), inst, "shortcut working folder")
        failures.equal(link.get("icon_location"), inst + r"\vantrel.ico", "shortcut icon")
        failures.equal(link.get("description"), DESCRIPTION, "shortcut description")
        # The AppUserModelID cannot be checked here: wine's shell links accept
        # the property and store nothing (a stub in its shell32).

    entry = user.reg_values(UNINSTALL_KEY) or {}
    expected = {
        "DisplayName": "Vantrel",
        "DisplayVersion": version,
        "Publisher": "vantrel",
        "DisplayIcon": inst + r"\vantrel.ico",
        "InstallLocation": inst,
        "UninstallString": f'"{inst}\\uninstall.exe"',
        "QuietUninstallString": f'"{inst}\\uninstall.exe" /S',
        "NoModify": 1,
        "NoRepair": 1,
    }
    for name, value in expected.items():
        failures.equal(entry.get(name), value, f"uninstall entry {name}")
    size_kib = sum(p.stat().st_size for p in user.install_dir.iterdir()) // 1024
    failures.check(abs(entry.get("EstimatedSize", -100) - size_kib) <= 2,
                   f"uninstall entry EstimatedSize {entry.get('EstimatedSize')}, files take {size_kib} KiB")
    failures.equal(sorted(entry), sorted([*expected, "EstimatedSize"]), "uninstall entry value names")


def uninstall_silently(user):
    """The uninstaller hands over to a copy of itself in the temporary folder
    and ends at once; the copy's work is done when the entry and the folder
    are gone."""
    started = time.monotonic()
    result = user.run(user.install_dir / "uninstall.exe", "/S")
    wait_until(lambda: user.reg_values(UNINSTALL_KEY) is None and not user.install_dir.exists(),
               "the uninstaller to remove the program folder and its entry")
    return result.returncode, time.monotonic() - started


def check_uninstalled(user, failures):
    failures.check(not user.install_dir.exists(), f"{user.install_dir} is left")
    programs = user.install_dir.parent
    failures.check(not programs.exists() or any(programs.iterdir()), f"an empty {programs} is left")
    failures.check(not user.shortcut.exists(), f"{user.shortcut} is left")
    failures.equal(user.reg_values(UNINSTALL_KEY), None, "uninstall entry after uninstall")
    failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), None, "Run value after uninstall")
    # The uninstaller's own copy may outlive it only as a file the next
    # restart deletes.
    pending = user.reg_value(PENDING_KEY, "PendingFileRenameOperations") or ""
    for copy in user.temp.glob("~nsu*.tmp/*"):
        failures.check(copy.name in pending, f"{copy} is left and not marked for deletion")


def remove_leftovers(user):
    """An earlier run that failed half-way may have left an install behind."""
    if user.reg_values(UNINSTALL_KEY) is not None and (user.install_dir / "uninstall.exe").exists():
        uninstall_silently(user)
    user.reg_delete_value(RUN_KEY, RUN_VALUE)


def check_autostart_command(user, failures):
    """The same words and exit statuses as on Linux, messages of the same
    form; each case leaves the Run value as its last column says."""
    command = f'"{user.install_dir_windows}\\vantrel-tray.exe"'
    program = user.install_dir / "vantrel-tray-autostart.exe"
    cases = [
        (["status"], 0, "disabled\n", "", None),
        (["enable"], 0, f"autostart enabled: {RUN_LOCATION}\n", "", command),
        (["enable"], 0, f"autostart enabled: {RUN_LOCATION}\n", "", command),
        (["status"], 0, f"enabled: {RUN_LOCATION} runs {command}\n", "", command),
        ([], 2, "", USAGE, command),
        (["Enable"], 2, "", USAGE, command),
        (["disable", "now"], 2, "", USAGE, command),
        (["disable"], 0, f"autostart disabled: removed {RUN_LOCATION}\n", "", None),
        (["disable"], 0, f"autostart was not enabled ({RUN_LOCATION} does not exist)\n", "", None),
        (["status"], 0, "disabled\n", "", None),
        (["enable"], 0, f"autostart enabled: {RUN_LOCATION}\n", "", command),
    ]
    for args, status, out, err, run_value in cases:
        result = user.run(program, *args)
        what = "vantrel-tray-autostart " + " ".join(args)
        failures.equal(result.returncode, status, what + ": exit status")
        failures.equal(result.stdout, out, what + ": standard output")
        failures.equal(result.stderr, err, what + ": standard error")
        failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), run_value, what + ": Run value")

    # A copy without the tray beside it refuses, and writes nothing.
    user.reg_delete_value(RUN_KEY, RUN_VALUE)
    with tempfile.TemporaryDirectory() as lone:
        shutil.copy(program, lone)
        result = user.run(pathlib.Path(lone) / program.name, "enable")
        failures.equal(result.returncode, 1, "autostart enable without the tray: exit status")
        failures.check(result.stderr.startswith(
            "vantrel-tray-autostart: vantrel-tray.exe is not installed next to this program ("),
            f"autostart enable without the tray: standard error {result.stderr!r}")
        failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), None, "Run value after a refused enable")


def upgrade_while_tray_runs(user, setup, stand_in, stage, work, failures):
    """The stand-in takes the installed program's place and runs; an upgrade
    must ask it to quit through its window and wait for it to end before the
    files are replaced."""
    shutil.copy(stand_in, user.install_dir / "vantrel-tray.exe")
    log = work / "stand-in.log"
    tray = user.start(user.install_dir / "vantrel-tray.exe", windows_path(log))
    try:
        wait_until(lambda: log.exists() and "ready" in log.read_text().splitlines(),
                   "the stand-in tray's window")
        started = time.monotonic()
        result = user.run(setup, "/S", "/AUTOSTART=1")
        seconds = time.monotonic() - started
        failures.equal(result.returncode, 0, "upgrade: exit status")
        failures.equal(tray.wait(timeout=120), 0, "the stand-in tray's exit status")
    finally:
        user.end_started()
    failures.equal(log.read_text().splitlines(), ["ready", "asked to quit", "program file unchanged"],
                   "what the stand-in tray saw")
    installed = (user.install_dir / "vantrel-tray.exe").read_bytes()
    failures.check(installed == (stage / "vantrel-tray.exe").read_bytes(),
                   "the upgrade did not put the built vantrel-tray.exe back")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--setup", type=pathlib.Path, required=True)
    parser.add_argument("--stage", type=pathlib.Path, required=True,
                        help="the folder of the programs that went into the installer")
    parser.add_argument("--version", required=True)
    parser.add_argument("--stand-in", type=pathlib.Path, required=True)
    parser.add_argument("--fixture-cli", type=pathlib.Path, required=True)
    parser.add_argument("--fixtures", type=pathlib.Path, required=True)
    parser.add_argument("--check-selftest", type=pathlib.Path, required=True)
    parser.add_argument("--expected", type=pathlib.Path, required=True)
    args = parser.parse_args()

    user = WineUser()
    failures = Failures()
    remove_leftovers(user)
    print(f"installer: {args.setup.name}, {args.setup.stat().st_size} bytes "
          f"({args.setup.stat().st_size / 1024:.0f} KiB)", flush=True)

    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)

        step("silent install")
        started = time.monotonic()
        result = user.run(args.setup, "/S")
        install_seconds = time.monotonic() - started
        failures.equal(result.returncode, 0, "install: exit status")
        check_installed(user, args.stage, args.version, failures)
        failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), None, "Run value after a default install")

        step("the installed self-test against the fixture CLI")
        # The fixture named as the self-test tests name it (Z: and the Linux
        # path), so that check-selftest finds it in the output.
        selftest = subprocess.run(
            [str(args.check_selftest), str(user.install_dir / "vantrel-tray.exe"),
             f"Z:{args.fixture_cli}", f"Z:{args.fixtures}", str(args.expected), "green"],
            env={**user.env, "SELFTEST_EMULATOR": "wine"}, capture_output=True, text=True, timeout=300)
        failures.check(selftest.returncode == 0, "installed self-test: " + selftest.stdout + selftest.stderr)

        step("upgrade while the tray runs, choosing to start it at sign-in")
        upgrade_seconds = upgrade_while_tray_runs(user, args.setup, args.stand_in, args.stage, work, failures)
        check_installed(user, args.stage, args.version, failures)
        command = f'"{user.install_dir_windows}\\vantrel-tray.exe"'
        failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), command, "Run value after /AUTOSTART=1")

        step("a silent upgrade keeps the choice; /AUTOSTART=0 takes it back")
        failures.equal(user.run(args.setup, "/S").returncode, 0, "upgrade: exit status")
        failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), command, "Run value after an upgrade")
        failures.equal(user.run(args.setup, "/S", "/AUTOSTART=0").returncode, 0, "upgrade: exit status")
        failures.equal(user.reg_value(RUN_KEY, RUN_VALUE), None, "Run value after /AUTOSTART=0")
        failures.equal(user.run(args.setup, "/S", "/AUTOSTART=yes").returncode, 2,
                       "install with /AUTOSTART=yes: exit status")

        step("the autostart command")
        check_autostart_command(user, failures)
        failures.equal(user.run(user.install_dir / "vantrel-tray-autostart.exe", "enable").returncode, 0,
                       "autostart enable before uninstalling")

        step("silent uninstall")
        data_file = user.webview2_data / "EBWebView" / "Local State"
        data_file.parent.mkdir(parents=True, exist_ok=True)
        data_file.write_text("{}")
        memory = user.profile / ".vantrel"
        memory_existed = memory.exists()
        memory_file = memory / "presence" / "installer-test--kept.json"
        memory_file.parent.mkdir(parents=True, exist_ok=True)
        memory_file.write_text("{}")
        status, uninstall_seconds = uninstall_silently(user)
        failures.equal(status, 0, "uninstall: exit status")
        check_uninstalled(user, failures)
        failures.check(data_file.exists(), "a silent uninstall deleted the web view data")
        failures.check(memory_file.exists(), "the uninstaller touched .vantrel")

        step("a second install after uninstalling")
        failures.equal(user.run(args.setup, "/S").returncode, 0, "second install: exit status")
        check_installed(user, args.stage, args.version, failures)
        failures.equal(uninstall_silently(user)[0], 0, "second uninstall: exit status")
        check_uninstalled(user, failures)

        shutil.rmtree(user.webview2_data.parent, ignore_errors=True)
        if memory_existed:
            memory_file.unlink()
        else:
            shutil.rmtree(memory)

    print(f"under wine: install {install_seconds:.1f} s, upgrade with a running tray "
          f"{upgrade_seconds:.1f} s, uninstall {uninstall_seconds:.1f} s", flush=True)
    return failures.exit_status()


if __name__ == "__main__":
    sys.exit(main())
