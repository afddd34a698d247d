#!/usr/bin/env python3
# counter_check.py WAV...: each recording of a host's 12 inputs, made while the mixer played the
# counter signal, read frame by frame: input 9 of frame n carries ((position mod 2^20) x 16 + 8) / 2^24,
# so consecutive frames carry consecutive positions unless a block was lost, doubled or shifted.
# A file whose writer was killed has no final header: its data runs to the end of the file.
# Prints "FILE gaps-after-first-second gaps-in-first-second frames first-gap-frame" per file.
import struct
import sys
from array import array

PERIOD = 1 << 20
CHANNELS = 12
WARMUP = 48000  # a joining host's first second: its start-up, counted apart


def frames_of(path):
    data = open(path, 'rb').read()
    at = data.find(b'data')
    if at < 0:
        return array('f')
    body = data[at + 8:]
    samples = array('f')
    samples.frombytes(body[:len(body) // (4 * CHANNELS) * 4 * CHANNELS])
    return samples[8::CHANNELS]  # input 9: the counter in the counter and the loopback signal


def main():
    total_late = 0
    for path in sys.argv[1:]:
        first = frames_of(path)
        early = late = 0
        first_gap = -1
        previous = None
        for index, value in enumerate(first):
            position = int(round(value * (1 << 24))) >> 4
            if previous is not None and position != (previous + 1) % PERIOD:
                if index < WARMUP:
                    early += 1
                else:
                    late += 1
                    if first_gap < 0:
                        first_gap = index
            previous = position
        total_late += late
        print(f"{path} {late} {early} {len(first)} {first_gap}")
    return 0 if total_late == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
