#!/usr/bin/python3
"""PyVISA-py against the simulated 34401A over TCPIP::...::SOCKET: the exchanges a VISA
program has with a bench meter, compound messages and the error queue included. Run
under with-sim-meter.sh."""
import os
import subprocess
import sys

import pyvisa

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def main():
    rm = pyvisa.ResourceManager("@py")
    m = rm.open_resource(f"TCPIP::127.0.0.1::{os.environ['PRAXEN_SIM_PORT']}::SOCKET")
    m.read_termination = "\n"
    m.write_termination = "\n"
    m.timeout = 5000

    def errors():
        queue = []
        while True:
            e = m.query("SYST:ERR?")
            if e.startswith("+0"):
                return queue
            queue.append(int(e.split(",")[0]))

    check("*IDN?", m.query("*IDN?"), "HEWLETT-PACKARD,34401A,0,11-5-2")
    check("*IDN?;*OPC?", m.query("*IDN?;*OPC?"), "HEWLETT-PACKARD,34401A,0,11-5-2;1")
    m.write("*CLS")
    check("*ESR? after *CLS", m.query("*ESR?"), "0")
    check("*TST?", m.query("*TST?"), "+0")

    m.write("CONF:VOLT:DC 0.1;:VOLT:DC:NPLC 100")
    check("CONF?", m.query("CONF?"), '"VOLT +1.000000E-01,+3.000000E-08"')
    check("VOLT:DC:NPLC?", m.query("VOLT:DC:NPLC?"), "+1.000000E+02")
    check("errors of a good compound", errors(), [])

    m.write("VOLT:DC:RANG 10;NPLC 1;:ZERO:AUTO OFF;:TRIG:SOUR BUS")
    check("settings read back",
          m.query("VOLT:DC:RANG?;NPLC?;:ZERO:AUTO?;:TRIG:SOUR?;:FUNC?;:SYST:VERS?"),
          '+1.000000E+01;+1.000000E+00;0;BUS;"VOLT";1994.0')

    # Each command of a compound has its own errors; the error queue keeps their order.
    m.write("*IDN? 5;:VOLT:DC:NPLC;:VOLT:DC:NPLC 1000;:FROB;:ZERO:AUTO maybe")
    check("the error queue", errors(), [-108, -109, -222, -113, -224])
    check("*ESR? after errors", m.query("*ESR?"), "48")

    m.write("*ESE 32;*SRE 32")
    check("*ESE?;*SRE?", m.query("*ESE?;*SRE?"), "32;32")
    m.write("FROB")
    check("*STB? with an error", m.query("*STB?"), "100")
    m.write("*CLS")
    check("*STB? cleared", m.query("*STB?"), "0")
    m.write("*OPC")
    check("*OPC sets the event", m.query("*ESR?"), "1")
    m.write("*WAI")

    # The trigger model: INIT waits for *TRG on the bus, FETC? gives what was taken.
    m.write("SAMP:COUN 2;:TRIG:COUN 1;:INIT;*TRG")
    readings = [float(v) for v in m.query("FETC?").split(",")]
    check("readings after *TRG", len(readings), 2)
    m.write("*TRG")
    check("a trigger not awaited", errors(), [-211])
    m.write("TRIG:SOUR IMM;:SAMP:COUN 1")
    check("counts", m.query("SAMP:COUN?;:TRIG:COUN?"), "+1;+1")

    expected = float(subprocess.run([os.environ["PRAXEN_SIM_EXE"], "meter", "0:5"],
                                    capture_output=True, text=True, check=True)
                     .stdout.split()[0])
    for v in readings + [float(m.query("READ?")), float(m.query("MEAS:VOLT:DC? 10"))]:
        if abs(v - expected) > 1e-4:  # sigma 20 uV at NPLC 1
            failures.append(f"reading {v} against {expected}")
    m.write("SYST:REM;:SYST:LOC")
    check("no error at the end", errors(), [])
    m.close()

    for f in failures:
        print(f, file=sys.stderr)
    print(f"pyvisa: {'FAILED' if failures else 'all exchanges as expected'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
