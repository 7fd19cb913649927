#!/usr/bin/env python3
"""FerrowSetup.exe and HarlinSetup.exe installed and removed silently in a fresh Wine prefix.

  installer_test.py SCRATCH FERROW_SETUP HARLIN_SETUP OPCPROXY_DLL OPCCLI PLANTPROJECT WINDRIVER

The prefix is SCRATCH/wineprefix, made for this run and removed at its end together with its
wineserver. Before installing, the prefix gets a user's own license.ini in Harlin's folder and
another vendor's marshaller for IOPCServer (a copy of our proxy in a folder of its own, under a class
of its own). Then: both installers with /S; the installed Harlin serves "Tavish" to opccli (through
that other marshaller for IOPCServer, ours for the rest); the installed Ferrow opens the project
beside it; both uninstallers with /S. The registry (wine reg export) and the files of drive C are
compared before installing, after installing and after removing.
"""
import os
import re
import shutil
import subprocess
import sys
import time

SCRATCH, FERROW_SETUP, HARLIN_SETUP, OPCPROXY_DLL, OPCCLI, PLANTPROJECT, WINDRIVER = sys.argv[1:8]
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

IID_IOPCSERVER = "{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"
IID_IOPCITEMMGT = "{39C13A54-011E-11D0-9675-0020AFD8ADB3}"
IID_IOPCCOMMON = "{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}"
THIRD_PARTY_IID = "{0D1F6A3C-5B7E-4C21-9A8D-3E2F4B6C7D81}"  # an interface of another product
OTHER_PROXY_CLSID = IID_IOPCSERVER  # the other vendor's proxy is known by its first interface
TAVISH_CLSID = "{4EA2713D-CA06-11D4-BEF5-00002120DB8E}"
OPC_DA20_CATEGORY = "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"
CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes"
UNINSTALL = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
RUN = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
USER_LICENSE = "[DataCentre]\r\nHost=site.example\r\nPort=20001\r\n"

prefix = os.path.join(SCRATCH, "wineprefix")
drive_c = os.path.join(prefix, "drive_c")
env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=")
env.pop("DISPLAY", None)
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
if not os.access(WINESERVER, os.X_OK):
    WINESERVER = shutil.which("wineserver64") or shutil.which("wineserver") or "/usr/lib/wine/wineserver"

failures = []


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wine(*args, timeout=180):
    """Runs a program to its end. Its output goes through files: a COM server that it starts would
    inherit a pipe and hold it open after the program ended."""
    out_path, err_path = os.path.join(SCRATCH, "stdout"), os.path.join(SCRATCH, "stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        result = subprocess.run([WINE, *args], env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
    with open(out_path, "rb") as out, open(err_path, "rb") as err:
        result.stdout, result.stderr = out.read(), err.read()
    return result


def wineserver(flag, timeout=120):
    subprocess.run([WINESERVER, flag], env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def reg_add(key, value, data, kind="REG_SZ"):
    args = ["reg", "add", key, "/f", "/t", kind, "/d", data]
    args[3:3] = ["/ve"] if value is None else ["/v", value]
    assert wine(*args).returncode == 0, f"reg add {key}"


def registry():
    """Every key and every value of HKLM and HKCU: {"key": None, "key\\x00name": data}."""
    entries = {}
    for hive in ("HKLM", "HKCU"):
        out = os.path.join(SCRATCH, hive + ".reg")
        result = wine("reg", "export", hive, f"Z:{out}".replace("/", "\\"), "/y")
        assert result.returncode == 0, f"reg export {hive}: {result.stderr!r}"
        with open(out, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(out)
        key = None
        pending = ""
        for line in text.splitlines():
            if pending:
                line, pending = pending + line.strip(), ""
            if line.endswith("\\") and not line.startswith("["):
                pending = line[:-1]
                continue
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1]
                entries[key.lower()] = None
            elif key and "=" in line:
                match = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
                if match:
                    entries[(key + "\x00" + match.group(1)).lower()] = match.group(2)
    return entries


def files():
    """Every file of drive C, by its path from there."""
    found = {}
    for root, _, names in os.walk(drive_c):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path):
                found[os.path.relpath(path, drive_c).replace("/", "\\").lower()] = os.path.getmtime(path)
    return found


# What Wine itself changes whenever programs run: time stamps and caches it keeps, and the files
# of its own temporary folders, system folders and fonts. Nothing of the products lives there.
WINE_OWN_KEYS = (
    "hkey_local_machine\\software\\wine",
    "hkey_current_user\\software\\wine",
    "hkey_local_machine\\system\\currentcontrolset\\control\\session manager\\environment",
    "hkey_current_user\\volatile environment",
    "hkey_local_machine\\software\\microsoft\\windows nt\\currentversion\\perflib",
    "hkey_current_user\\software\\microsoft\\windows\\currentversion\\explorer",
    "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\explorer",
    "hkey_local_machine\\hardware",
    "hkey_local_machine\\system\\currentcontrolset\\control\\devicecontainers",
    "hkey_local_machine\\system\\currentcontrolset\\enum",
    "hkey_local_machine\\system\\currentcontrolset\\control\\class",
    "hkey_local_machine\\system\\currentcontrolset\\control\\deviceclasses",
    "hkey_local_machine\\system\\currentcontrolset\\services",
    "hkey_local_machine\\system\\currentcontrolset\\control\\servicecurrent",
    "hkey_local_machine\\system\\currentcontrolset\\control\\video",
    "hkey_local_machine\\software\\microsoft\\windows nt\\currentversion\\fonts",
    "hkey_current_user\\software\\microsoft\\windows nt\\currentversion\\fontsubstitutes",
)
WINE_OWN_FILES = ("windows\\", "users\\")


def product_key(entry):
    return not entry.startswith(WINE_OWN_KEYS)


def product_file(path):
    return not path.startswith(WINE_OWN_FILES)


def wait_for(probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if probe():
            return True
        time.sleep(0.5)
    return False


def value(entries, key, name="@"):
    quoted = name if name == "@" else '"' + name + '"'
    return entries.get((key + "\x00" + quoted).lower())


def finish():
    wineserver("-k")
    wineserver("-w")
    shutil.rmtree(SCRATCH, ignore_errors=True)


def main():
    # A run ended by a timeout may have left its prefix and wineserver behind.
    if os.path.isdir(prefix):
        finish()
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    wine("wineboot", "-i", timeout=300)
    wineserver("-w", timeout=300)
    reg_add("HKCU\\Software\\Wine\\Drivers", "Graphics", "null")
    # A crash ends the program at once instead of waiting in a debugger.
    aedebug = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"
    reg_add(aedebug, "Debugger", "no-crash-debugger.exe %ld %ld")
    reg_add(aedebug, "Auto", "1")

    # The machine before: a user's license.ini in Harlin's folder, another vendor's IOPCServer proxy.
    harlin_dir = os.path.join(drive_c, "Program Files", "Harlin")
    os.makedirs(harlin_dir)
    with open(os.path.join(harlin_dir, "license.ini"), "w", newline="") as f:
        f.write(USER_LICENSE)
    other_dir = os.path.join(drive_c, "OtherVendor")
    os.makedirs(other_dir)
    shutil.copy(OPCPROXY_DLL, os.path.join(other_dir, "opcproxy_other.dll"))
    reg_add(f"HKCR\\Interface\\{IID_IOPCSERVER}", None, "IOPCServer")
    reg_add(f"HKCR\\Interface\\{IID_IOPCSERVER}\\ProxyStubClsid32", None, OTHER_PROXY_CLSID)
    reg_add(f"HKCR\\CLSID\\{OTHER_PROXY_CLSID}", None, "PSFactoryBuffer")
    reg_add(f"HKCR\\CLSID\\{OTHER_PROXY_CLSID}\\InprocServer32", None, "C:\\OtherVendor\\opcproxy_other.dll")
    reg_add(f"HKCR\\CLSID\\{OTHER_PROXY_CLSID}\\InprocServer32", "ThreadingModel", "Both")
    wineserver("-k")
    wineserver("-w")

    before_registry, before_files = registry(), files()

    check(wine(FERROW_SETUP, "/S", "/AUTOSTART").returncode == 0, "FerrowSetup.exe /S /AUTOSTART ends with 0")
    check(wine(HARLIN_SETUP, "/S").returncode == 0, "HarlinSetup.exe /S ends with 0")
    installed_registry, installed_files = registry(), files()

    ferrow_dir = os.path.join(drive_c, "Program Files", "Ferrow")
    for path in ("program files\\ferrow\\ferrow.exe", "program files\\ferrow\\ferrow.ini",
                 "program files\\ferrow\\uninstall.exe", "program files\\harlin\\harlin.exe",
                 "program files\\harlin\\drumlin.dll", "program files\\harlin\\uninstall.exe",
                 "program files\\common files\\tolman\\opcproxy.dll",
                 "programdata\\microsoft\\windows\\start menu\\programs\\ferrow\\ferrow.lnk",
                 "programdata\\microsoft\\windows\\start menu\\programs\\harlin\\harlin.lnk"):
        check(path in installed_files and path not in before_files, f"installed {path}")
    # The shortcuts start the programs in their own folders.
    for product in ("Ferrow", "Harlin"):
        with open(os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", product,
                               product + ".lnk"), "rb") as f:
            link = f.read()
        folder = f"C:\\Program Files\\{product}"
        check(link.count(folder.encode("utf-16-le")) + link.count(folder.encode()) >= 2 and
              b"Common" not in link and "Common".encode("utf-16-le") not in link,
              f"the {product} shortcut runs {product}.exe in its folder")
    with open(os.path.join(ferrow_dir, "ferrow.ini"), newline="") as f:
        ferrow_ini = f.read()
    check("Port=10538" in ferrow_ini and "AutoLogin=0" in ferrow_ini, "ferrow.ini has the defaults")
    with open(os.path.join(harlin_dir, "license.ini"), newline="") as f:
        check(f.read() == USER_LICENSE, "the user's license.ini is kept by the install")

    classes = lambda key: f"{CLASSES}\\{key}"
    check(value(installed_registry, classes(f"Interface\\{IID_IOPCSERVER}\\ProxyStubClsid32")) ==
          f'"{OTHER_PROXY_CLSID}"', "IOPCServer keeps the other vendor's marshaller")
    ours = value(installed_registry, classes(f"Interface\\{IID_IOPCITEMMGT}\\ProxyStubClsid32"))
    check(ours not in (None, f'"{OTHER_PROXY_CLSID}"'), "IOPCItemMgt is marshalled by our proxy")
    check(value(installed_registry, classes(f"Interface\\{IID_IOPCCOMMON}\\ProxyStubClsid32")) == ours,
          "IOPCCommon is marshalled by our proxy")
    if ours:
        check(value(installed_registry, classes(f"CLSID\\{ours.strip(chr(34))}\\InprocServer32")) ==
              '"C:\\\\Program Files\\\\Common Files\\\\Tolman\\\\opcproxy.dll"',
              "our proxy's class names the shared opcproxy.dll")
    check(value(installed_registry, classes(f"CLSID\\{TAVISH_CLSID}\\LocalServer32")) ==
          '"C:\\\\Program Files\\\\Harlin\\\\Harlin.exe"', "Tavish is registered to the installed Harlin.exe")
    check(value(installed_registry, RUN, "Ferrow") == '"\\"C:\\\\Program Files\\\\Ferrow\\\\Ferrow.exe\\""',
          "Ferrow starts with Windows (/AUTOSTART)")
    check(value(installed_registry, RUN, "Harlin") is None, "Harlin does not start with Windows (not chosen)")
    for product in ("Ferrow", "Harlin"):
        check(value(installed_registry, f"{UNINSTALL}\\{product}", "QuietUninstallString") is not None,
              f"{product} has its uninstall entry")

    # The installed Harlin serves "Tavish": COM starts it from its folder for the OPC client.
    served = wine(OPCCLI, "Tavish", "--status", timeout=120)
    output = served.stdout.decode("utf-8", "replace")
    check(served.returncode == 0 and "state: running" in output, "the installed Harlin serves Tavish to opccli")
    if served.returncode != 0:
        print(output, served.stderr.decode("utf-8", "replace"))

    # The installed Ferrow opens the project beside it and shows its connection and groups.
    project = "C:\\Program Files\\Ferrow\\OPCtagCfg.upt"
    check(wine(PLANTPROJECT, project).returncode == 0, "the plant project is written beside Ferrow.exe")
    ferrow = subprocess.Popen([WINE, os.path.join(ferrow_dir, "Ferrow.exe")], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shows = lambda: wine(WINDRIVER, "select", "_Ferrow_BML", "Ferrow.PlantSimulator", "Line1",
                         timeout=60).returncode == 0
    check(wait_for(shows, 90), "the installed Ferrow starts with its project (group Line1 in its tree)")
    check(value(registry(), classes(f"CLSID\\{TAVISH_CLSID}\\LocalServer32")) is not None,
          "Tavish is still registered before the uninstall")
    # Both programs end here without their own exits, so the uninstallers have everything to remove.
    wineserver("-k")
    wineserver("-w")
    ferrow.wait(timeout=60)

    # The uninstaller works from a copy of itself in the temporary folder, as from the uninstall
    # entry: its end is the end of every process of the prefix.
    wine(os.path.join(ferrow_dir, "Uninstall.exe"), "/S")
    wineserver("-w", timeout=300)
    # Harlin still uses the shared proxy/stub: it stays registered, and marshals for Harlin.
    still = registry()
    check(not os.path.exists(os.path.join(ferrow_dir, "Ferrow.exe")), "Ferrow's uninstall removed Ferrow.exe")
    check(value(still, classes(f"Interface\\{IID_IOPCITEMMGT}\\ProxyStubClsid32")) == ours and
          os.path.exists(os.path.join(drive_c, "Program Files", "Common Files", "Tolman", "opcproxy.dll")),
          "the proxy/stub stays while Harlin is installed")
    served = wine(OPCCLI, "Tavish", "--status", timeout=120)
    check(served.returncode == 0, "Harlin serves Tavish after Ferrow's uninstall")
    # Harlin runs now (started for opccli): its uninstaller, run in place to see its exit code, refuses.
    # "_?=" is taken only unquoted: the folder's short name keeps Wine from quoting the argument.
    refused = wine(os.path.join(harlin_dir, "Uninstall.exe"), "/S", "_?=C:\\PROGRA~1\\Harlin")
    check(refused.returncode == 2, f"Harlin's uninstaller refuses while Harlin runs (exit code {refused.returncode})")
    check(os.path.exists(os.path.join(harlin_dir, "Harlin.exe")) and
          value(registry(), f"{UNINSTALL}\\Harlin", "DisplayName") is not None,
          "the refused uninstall changes nothing")
    wineserver("-k")
    wineserver("-w")
    wine(os.path.join(harlin_dir, "Uninstall.exe"), "/S")
    wineserver("-w", timeout=300)
    after_registry, after_files = registry(), files()

    # Nothing that was there before is gone or changed (the other vendor's marshaller among it).
    changed = sorted(k for k, v in before_registry.items()
                     if product_key(k) and (k not in after_registry or after_registry[k] != v))
    check(not changed, "every registry entry from before is still there: " + "; ".join(changed[:20]))
    # Everything the installers added is gone.
    added_registry = [k for k in installed_registry if k not in before_registry and product_key(k)]
    check(len(added_registry) > 40, f"the installers added registry entries ({len(added_registry)})")
    left = sorted(k for k in added_registry if k in after_registry)
    check(not left, "no registry entry of the installers is left: " + "; ".join(left[:20]))
    user_files = {"program files\\ferrow\\ferrow.ini", "program files\\harlin\\license.ini",
                  "program files\\ferrow\\opctagcfg.upt"}
    added_files = [p for p in installed_files if p not in before_files and product_file(p)]
    left_files = sorted(p for p in added_files if p in after_files and p not in user_files)
    check(not left_files, "no file of the installers is left: " + "; ".join(left_files))
    for path in sorted(user_files):
        check(path in after_files, f"the user's {path} stays")
    with open(os.path.join(harlin_dir, "license.ini"), newline="") as f:
        check(f.read() == USER_LICENSE, "the user's license.ini is unchanged after the uninstall")
    for folder in ("Program Files/Common Files/Tolman", "ProgramData/Microsoft/Windows/Start Menu/Programs/Ferrow",
                   "ProgramData/Microsoft/Windows/Start Menu/Programs/Harlin"):
        check(os.path.isdir(os.path.dirname(os.path.join(drive_c, folder))) and
              not os.path.exists(os.path.join(drive_c, folder)), f"{folder} is removed")
    check(os.path.exists(os.path.join(other_dir, "opcproxy_other.dll")), "the other vendor's proxy file stays")

    # The proxy's class stays while an interface of someone else still refers to it.
    check(wine(HARLIN_SETUP, "/S").returncode == 0, "HarlinSetup.exe /S again")
    reg_add(f"HKCR\\Interface\\{THIRD_PARTY_IID}\\ProxyStubClsid32", None, ours.strip('"'))
    wine(os.path.join(harlin_dir, "Uninstall.exe"), "/S")
    wineserver("-w", timeout=300)
    referred = registry()
    check(value(referred, classes(f"CLSID\\{ours.strip(chr(34))}\\InprocServer32")) is not None and
          value(referred, classes(f"Interface\\{IID_IOPCITEMMGT}\\ProxyStubClsid32")) is None,
          "the uninstall keeps the proxy's class while another interface refers to it")


if __name__ == "__main__":
    try:
        main()
    finally:
        finish()
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed")
