#!/usr/bin/env python3
"""Decodes a run's waveform and air capture with the analysers a firmware engineer uses and
checks them against the run's trace and scenario:

  - sigrok-cli's uart decoder on P0_06 (TX) reads back every byte the device transmitted, and on
    P0_08 (RX) every byte the scenario's `uart` actions sent, without a frame error;
  - sigrok-cli's i2c decoder on P0_27/P0_26 reads back every transfer of the trace's i2c channel
    (address, direction, bytes written and read, acknowledges);
  - tshark shows every data channel packet with its direction: each ATT write going from the
    central to the peripheral with the bytes of the scenario's `write` actions, each notification
    going the other way with the bytes of the trace's notify channel, and each packet sent after
    its side started encryption flagged as decrypted.

  decode_check.py TRACE VCD PCAP SCENARIO
"""
import re
import subprocess
import sys


def unescape(text):
    """The bytes of a quoted string in the trace's and the scenario's escapes."""
    out = bytearray()
    i = 0
    simple = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            if n == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


def quoted(payload):
    m = re.match(r'^"(.*)"$', payload)
    return unescape(m.group(1)) if m else None


def read_trace(path):
    uart, i2c, notify = b"", [], []
    with open(path, encoding="latin-1") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) < 3:
                continue
            channel, payload = parts[1], parts[2]
            if channel == "uart":
                uart += quoted(payload)
            elif channel == "i2c":
                i2c.append(payload)
            elif channel == "notify":
                notify.append(quoted(payload))
    return uart, i2c, notify


def read_scenario(path):
    rx, writes = b"", []
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            m = re.match(r'^uart\s+"(.*)"\s*(#.*)?$', line)
            if m:
                rx += unescape(m.group(1))
            m = re.match(r'^write(-cmd)?\s+"(.*)"\s*(#.*)?$', line)
            if m:
                writes.append(unescape(m.group(2)))
            m = re.match(r"^write(?:-cmd)?\s+hex((\s+[0-9A-Fa-f]{2})+)\s*(#.*)?$", line)
            if m:
                writes.append(bytes(int(b, 16) for b in m.group(1).split()))
    return rx, writes


def sigrok(vcd, decoder, annotations):
    # The file loads as it is; compressing the stretches where no pin moves (to 100 us, longer
    # than a UART frame's longest run of equal bits) only saves the decoders the idle samples.
    res = subprocess.run(["sigrok-cli", "-I", "vcd:compress=1000", "-i", vcd, "-P", decoder, "-A", annotations],
                         capture_output=True, text=True, check=True)
    return [line.split(": ", 1)[1] for line in res.stdout.splitlines() if ": " in line]


def uart_bytes(vcd, pin):
    rows = sigrok(vcd, "uart:rx=%s:baudrate=115200:format=hex" % pin, "uart=rx-data:rx-warnings")
    errors = [r for r in rows if not re.fullmatch(r"[0-9A-F]{2}", r)]
    return bytes(int(r, 16) for r in rows if re.fullmatch(r"[0-9A-F]{2}", r)), errors


def i2c_transfers(vcd):
    rows = sigrok(vcd, "i2c:scl=P0_27:sda=P0_26",
                  "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write")
    out, cur = [], None

    def end():
        if cur is not None:
            out.append(cur["head"] + "".join(" %02x" % b for b in cur["bytes"]) + cur["tail"])

    for r in rows:
        if r.startswith("Start"):
            end()
            cur = None
        elif r == "Stop":
            end()
            cur = None
        elif r.startswith("Address "):
            kind, value = r.split(": ")
            cur = {"head": "%s addr=0x%02x" % ("read" if "read" in kind else "write", int(value, 16)),
                   "bytes": [], "tail": "", "read": "read" in kind, "after": "address"}
        elif r.startswith("Data ") and cur is not None:
            cur["bytes"].append(int(r.split(": ")[1], 16))
            cur["after"] = "data"
        elif r == "NACK" and cur is not None:
            # A read's last byte is NACKed by the master; any other NACK is the device's refusal.
            if cur["after"] == "address":
                cur["bytes"], cur["tail"] = [], " nack"
            elif not cur["read"]:
                cur["tail"] = " nack"
    end()
    return out


def air(pcap):
    # Without the GATT dissector, which shows the UART service's values as text, ATT keeps the bytes.
    res = subprocess.run(["tshark", "-r", pcap, "--disable-protocol", "btgatt", "-Y", "btle.data_header", "-T", "fields",
                          "-e", "btle_rf.pdu_type", "-e", "btatt.opcode", "-e", "btatt.value", "-e", "btle.access_address",
                          "-e", "btle.control_opcode", "-e", "btle_rf.flags.decrypted", "-e", "btatt.flags"],
                         capture_output=True, text=True, check=True)
    return [(line.split("\t") + [""] * 7)[:7] for line in res.stdout.splitlines()]


def main():
    trace, vcd, pcap, scenario = sys.argv[1:5]
    tx, i2c, notify = read_trace(trace)
    rx, writes = read_scenario(scenario)
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append("%s:\n  decoded:  %r\n  expected: %r" % (what, got, want))

    got, errors = uart_bytes(vcd, "P0_06")
    check("UART TX (P0_06) by sigrok-cli", got, tx)
    check("UART TX frame errors", errors, [])
    got, errors = uart_bytes(vcd, "P0_08")
    check("UART RX (P0_08) by sigrok-cli", got, rx)
    check("UART RX frame errors", errors, [])
    check("I2C (SCL P0_27, SDA P0_26) by sigrok-cli", i2c_transfers(vcd), i2c)

    packets = air(pcap)
    check("data channel packets without a direction", [p for p in packets if p[0] not in ("2", "3")], [])
    # Write Request, Write Command, and a long write's Prepare Write Requests and Execute.
    att_writes = [p for p in packets if p[1] in ("0x12", "0x52", "0x16", "0x18")]
    check("ATT writes not from the central", [p for p in att_writes if p[0] != "2"], [])
    # (bytes, whether they are the whole write): a long write the device refused is cancelled
    # after the part it had taken.
    written, prepared = [], b""
    for p in att_writes:
        value = bytes.fromhex(p[2].replace(":", ""))
        if p[1] == "0x16":
            prepared += value
        elif p[1] == "0x18":
            written.append((prepared, p[6] == "0x01"))
            prepared = b""
        else:
            written.append((value, True))
    missing = list(writes)
    for w, whole in written:
        if missing and (w == missing[0] if whole else missing[0].startswith(w)):
            missing.pop(0)
    check("the scenario's writes, in order, in the capture", missing, [])
    # Each side encrypts from its LL_START_ENC_RSP on: from there its packets are flagged
    # decrypted (written in the clear), before it none.
    encrypting, wrong = set(), []
    for p in packets:
        side = (p[3], p[0])
        if p[4] == "0x06":
            encrypting.add(side)
        if (p[5] == "1") != (side in encrypting):
            wrong.append(p)
    check("packets whose decrypted flag disagrees with the start of encryption", wrong, [])
    notified = [p for p in packets if p[1] == "0x1b"]
    check("notifications not from the peripheral", [p for p in notified if p[0] != "3"], [])
    check("notifications by tshark", [bytes.fromhex(p[2].replace(":", "")) for p in notified], notify)

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print("sigrok-cli: %d UART bytes sent, %d received, %d I2C transfers; tshark: %d writes, %d notifications, "
          "each with its direction, %d packets decrypted" % (len(tx), len(rx), len(i2c), len(att_writes), len(notified),
                                                              sum(p[5] == "1" for p in packets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
