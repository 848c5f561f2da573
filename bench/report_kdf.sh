#!/bin/sh
# Runs the key-derivation benchmarks (each code path of our Argon2id, and the
# whole-process unlock of a 1,000 and a 10,000-entry vault) and prints each as
# a ratio to the argon2 command-line tool (p = 4, the same costs) timed in the
# same run; the whole unlock also as a ratio to keepassxc-cli on a KDBX4 file
# with the same costs, where it is installed. With --all the payload benchmarks
# run too and are put against our own derivation at the default costs.
#
#   bench/report_kdf.sh [--all] [path/to/lockwren_bench] [extra benchmark flags...]
set -eu

filter='DeriveKey|Unlock_'
if [ "${1:-}" = "--all" ]; then
    filter='DeriveKey|Unlock_|Payload|CheapKdf|EntriesCost|Save_KdfPaired'
    shift
fi
bench="${1:-$(dirname "$0")/../build/bench/lockwren_bench}"
[ $# -gt 0 ] && shift
if [ ! -x "$bench" ]; then
    echo "report_kdf.sh: no benchmark executable at $bench" >&2
    exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter="$filter" --benchmark_format=json "$@" >"$out"

python3 - "$out" <<'EOF'
import json, sys

with open(sys.argv[1]) as f:
    data = json.load(f)

SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
rows = {}
order = []
for b in data["benchmarks"]:
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    if b.get("error_occurred"):
        print(f"{b['name']}: skipped: {b.get('error_message', '')}")
        continue
    # "BM_X/iterations:15/real_time" and "BM_X/10000/real_time" -> "BM_X" and "BM_X/10000"
    parts = [p for p in b["run_name"].split("/")
             if p != "real_time" and not p.startswith(("iterations:", "repeats:"))]
    name = "/".join(parts)
    if name not in rows:
        order.append(name)
    rows[name] = b

def ms(name):
    b = rows.get(name)
    return None if b is None else b["real_time"] * SCALE[b["time_unit"]]

def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else f"{a / b:.3f}"

tool = ms("BM_DeriveKey_Argon2Tool")
ours_kdf = ms("BM_DeriveKey_Ours")

model = "unknown processor"
try:
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
except OSError:
    pass
print(f"processor: {model}")
print(f"{'benchmark':<36} {'time (ms)':>10}  ratio")
for name in order:
    b = rows[name]
    t = ms(name)
    if name == "BM_DeriveKey_Paired":
        c = b
        print(f"{name:<36} {'':>10}  ours/tool {c['ours_per_tool']:.3f}, "
              f"plain/tool {c['plain_per_tool']:.3f} (median of {b['iterations']} "
              f"interleaved rounds: ours {c['ours_ms']:.1f}, plain {c['plain_ms']:.1f}, "
              f"tool {c['tool_ms']:.1f} ms)")
        continue
    if name == "BM_DeriveKey_PathsPaired":
        c = b
        print(f"{name:<36} {'':>10}  median of {b['iterations']} interleaved rounds "
              f"({b.get('label', '')}):")
        print(f"{'':<36} {c['tool_ms']:>10.2f}  1.000  argon2 tool")
        for key in sorted(k for k in c if k.endswith("_per_tool")):
            path = key[:-len("_per_tool")]
            print(f"{'':<36} {c[path + '_ms']:>10.2f}  {c[key]:.3f}  {path}")
        continue
    if name.startswith("BM_Unlock_CliPaired"):
        c = b
        kx = (f", keepassxc-cli {c['keepassxc_ms']:.1f} ms, ours/keepassxc-cli "
              f"{c['ours_per_keepassxc']:.3f}" if "keepassxc_ms" in c else "")
        print(f"{name:<36} {c['ours_ms']:>10.2f}  ours/tool {c['ours_per_tool']:.3f} "
              f"(median of {b['iterations']} interleaved rounds: lockwren-cli ls "
              f"{c['ours_ms']:.1f} ms, argon2 tool {c['tool_ms']:.1f} ms{kx})")
        continue
    if name.startswith("BM_EntriesCost_CliPaired"):
        c = b
        print(f"{name:<36} {c['added_ms']:>10.2f}  added to lockwren-cli ls of an empty vault "
              f"({c['empty_ms']:.1f} ms; {c['us_per_entry']:.2f} us per entry; cheapest costs)")
        continue
    if name.startswith("BM_Save_KdfPaired"):
        c = b
        print(f"{name:<36} {c['save_ms']:>10.2f}  save/derivation {c['save_per_kdf']:.3f} "
              f"(derivation alone {c['kdf_ms']:.1f} ms, interleaved rounds)")
        if "session_save_per_kdf" in c:
            print(f"{'':<36} {'':>10}  an open session's save/derivation "
                  f"{c['session_save_per_kdf']:.3f}")
        if "tmpfs_save_per_kdf" in c:
            print(f"{'':<36} {'':>10}  the same save into tmpfs/derivation "
                  f"{c['tmpfs_save_per_kdf']:.3f}")
        if "disk_ms" in c:
            print(f"{'':<36} {'':>10}  the disk's write, force and rename of that file alone "
                  f"{c['disk_ms']:.1f} ms ({c['disk_ms'] / c['kdf_ms']:.3f} of the derivation)")
        continue
    if name.startswith(("BM_DeriveKey_", "BM_Unlock_")):
        extra = ""
        if "faults" in b:
            extra = (f"   [faults {b['faults']:.0f}, user {b['user_ms']:.0f} ms, "
                     f"sys {b['sys_ms']:.0f} ms]")
        if b.get("label"):
            extra += f"   [{b['label']}]"
        print(f"{name:<36} {t:>10.2f}  {ratio(t, tool)} of tool{extra}")
    else:
        print(f"{name:<36} {t:>10.2f}  {ratio(t, ours_kdf)} of our KDF")

print()
print(f"ours/tool  = {ratio(ours_kdf, tool)}  (target <= 0.35 on an AVX2 or AVX-512 host)")
print(f"plain/tool = {ratio(ms('BM_DeriveKey_PlainLibargon2'), tool)}")
for n in ("1000", "10000"):
    ours, kx = ms("BM_Unlock_Process/" + n), ms("BM_Unlock_KeepassxcCli/" + n)
    if ours is not None and kx is not None:
        print(f"whole unlock, {int(n):,} entries: ours/keepassxc-cli = {ratio(ours, kx)}")
p = ms("BM_ParsePayload/10000")
for label, writer in (("fresh buffer", "BM_WritePayload/10000"),
                      ("reused buffer", "BM_WritePayload_ReusedBuffer/10000")):
    w = ms(writer)
    if w is None or p is None:
        continue
    verdict = "meets" if w + p < 20 else "misses"
    print(f"write ({label}) + parse at 10,000 entries = {w + p:.2f} ms "
          f"({verdict} the 20 ms target), {ratio(w + p, ours_kdf)} of our KDF")
EOF
