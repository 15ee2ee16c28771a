#!/usr/bin/env python3
"""Writes examples/demo.mid, the bundled demo piece (about 33 seconds), or with --trio
examples/trio.mid, the three-voice example (about 18 seconds).

A format-1 Standard MIDI File: track 0 holds the tempo map (with one tempo change), track 1 the
music on channel 1. Sections, in order:
  1. a melody with changing velocities (velocity sets the level);
  2. held notes with short notes over them: last-note priority, the held key comes back;
  3. pitch bend up and down on long notes;
  4. controller 1 fading in the vibrato of LFO 2;
  5. parameter changes by controller: volume (10) and tone-period offset (14);
  6. program changes: each phrase on another instrument (1..6), then back to instrument 0.
The trio is a format-1 file with a tempo track and three music tracks, one per MIDI channel,
for the chip channels of VoiceMode "channels": channel 1 a bass (program 1), channel 2 a lead
(program 2), channel 3 drums, each hit after a program change: the hi-hat (3), a noise burst,
and the kick (4), a falling tone whose level is the envelope, which the program change
restarts.
Run it from the repository root: python3 tools/make_demo.py [--trio]
"""
import struct
import sys

PPQ = 480


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: list of (tick, bytes); sorted stably by tick."""
    events = sorted(events, key=lambda e: e[0])
    data = bytearray()
    now = 0
    for tick, msg in events:
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


class Music:
    def __init__(self, channel=0):
        self.events = []
        self.channel = channel

    def note(self, start, length, key, velocity=100):
        self.events.append((start, bytes([0x90 | self.channel, key, velocity])))
        self.events.append((start + length, bytes([0x80 | self.channel, key, 0])))

    def cc(self, tick, controller, value):
        self.events.append((tick, bytes([0xB0 | self.channel, controller, value])))

    def bend(self, tick, value):
        self.events.append((tick, bytes([0xE0 | self.channel, value & 0x7F, value >> 7])))

    def program(self, tick, number):
        self.events.append((tick, bytes([0xC0 | self.channel, number])))


Q = PPQ  # quarter note
E = PPQ // 2
S = PPQ // 4
BAR = 4 * Q

A3, C4, D4, E4, F4, G4, A4, B4, C5, D5, E5, G5, A5 = 57, 60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 79, 81
A2, E3, F3, G3 = 45, 52, 53, 55


def compose():
    m = Music()
    t = 0

    # 1. Melody with velocities: a phrase that swells and fades.
    phrase = [(A4, E, 127), (C5, E, 110), (E5, Q, 120), (D5, E, 90), (C5, E, 80), (B4, Q, 100),
              (A4, E, 70), (B4, E, 60), (C5, E, 50), (D5, E, 40), (E5, Q, 127), (A4, Q, 90),
              (G4, E, 110), (A4, E, 100), (B4, E, 90), (C5, E, 80), (D5, Q, 127), (E5, Q, 64),
              (C5, E, 120), (B4, E, 100), (A4, Q + E, 127), (E4, E, 30)]
    for key, length, vel in phrase:
        m.note(t, length - S // 2, key, vel)
        t += length
    t = 4 * BAR

    # 2. Held bass notes with a melody over them: releasing the upper note uncovers the held one.
    for bar, (held, over) in enumerate([(A3, [E4, A4, C5, A4]), (E3, [B4, G4, E4, B4])]):
        start = t + bar * BAR
        m.note(start, BAR - S, held, 110)
        for k, key in enumerate(over):
            m.note(start + Q // 2 + k * Q, E, key, 96)
    t += 2 * BAR

    # 3. Pitch bend: a long note bent up a whole tone and back, then down.
    for bar, key in enumerate([A4]):
        start = t + bar * 2 * BAR
        m.note(start, 2 * BAR - S, key, 120)
        steps = 32
        for i in range(steps + 1):
            up = int(8192 + 8191 * i / steps)
            m.bend(start + Q + i * (Q // steps) * 2, up)
        for i in range(steps + 1):
            back = int(16383 - 16383 * i / steps)
            m.bend(start + 4 * Q + i * (Q // steps) * 2, back)
        m.bend(start + 2 * BAR - S, 8192)
    t += 2 * BAR

    # 4. Vibrato by controller 1 (LFO 2 depth), fading in over each long note.
    for bar, key in enumerate([C5, B4]):
        start = t + bar * BAR
        m.note(start, BAR - S, key, 120)
        for i in range(17):
            m.cc(start + i * (BAR // 20), 1, min(127, i * 8))
        m.cc(start + BAR - S, 1, 0)
    t += 2 * BAR

    # 5. Parameter changes by controller: volume steps (10) and tone-period offset (14).
    riff = [A3, A4, E4, A4, G3, G4, D4, G4]
    for i, key in enumerate(riff * 2):
        start = t + i * E
        m.note(start, E - S // 2, key, 120)
        m.cc(start, 10, 15 - (i % 8) * 2)
    m.cc(t + 16 * E, 10, 15)
    for i, key in enumerate([A4, C5, E5, A5]):
        start = t + 2 * BAR + i * Q
        m.note(start, Q - S // 2, key, 120)
        m.cc(start, 14, [0, 8, 24, 60][i])
    m.cc(t + 3 * BAR, 14, 0)
    m.cc(t + 3 * BAR, 10, 15)
    t += 3 * BAR

    # 6. Program changes: one phrase per instrument, then back to instrument 0.
    tune = [A3, E4, A4, C5, E5, C5, A4, E4]
    for p in range(1, 7):
        start = t + (p - 1) * BAR // 2
        m.program(start, p)
        for i, key in enumerate(tune):
            # Each note overlaps the next a little: the glide lead plays them legato.
            m.note(start + i * S, S + S // 4, key + (0 if p % 2 else 3), 112)
    t += 3 * BAR
    m.program(t, 0)
    m.note(t, BAR, A3, 127)
    t += BAR
    return m, t


def compose_trio():
    """The three tracks of the trio: eight bars of A minor, F, C, G, twice, and a last A."""
    bass, lead, drums = Music(0), Music(1), Music(2)
    bass.program(0, 1)
    lead.program(0, 2)
    roots = [A2, 41, 48, 43]  # A2, F2, C3, G2
    bars = 8
    for bar in range(bars):
        start = bar * BAR
        root = roots[bar % 4]
        for i, key in enumerate([root, root, root + 12, root, root, root + 7, root + 12, root]):
            bass.note(start + i * E, E - S // 2, key, 120)
    tune = [
        [(A4, Q), (C5, E), (B4, E), (A4, Q), (E4, Q)],
        [(F4, Q), (A4, E), (C5, E), (A4, Q + E), (G4, E)],
        [(E4, Q), (G4, E), (C5, E), (E5, Q), (D5, Q)],
        [(D5, E), (C5, E), (B4, Q), (G4, Q + Q)],
        [(A4, E), (B4, E), (C5, Q), (E5, Q), (A5, Q)],
        [(G5, E), (F4 + 12, E), (E5, Q), (C5, Q + Q)],
        [(C5, E), (D5, E), (E5, Q), (G5, Q), (E5, Q)],
        [(D5, Q), (B4, Q), (G4, Q), (B4, Q)],
    ]
    for bar, phrase in enumerate(tune):
        t = bar * BAR
        for key, length in phrase:
            lead.note(t, length - S // 2, key, 110)
            t += length
    for bar in range(bars):
        for beat in range(4):
            t = bar * BAR + beat * Q
            if beat % 2 == 0:
                drums.program(t, 4)
                drums.note(t, E - S // 2, 36, 127)
            else:
                drums.program(t, 3)
                drums.note(t, S, 42, 100)
            drums.program(t + E, 3)
            drums.note(t + E, S, 42, 70)
    end = bars * BAR
    bass.note(end, BAR, A2, 127)
    lead.note(end, BAR, A4, 110)
    drums.program(end, 4)
    drums.note(end, E, 36, 127)
    return [bass, lead, drums], end + BAR


def main():
    if "--trio" in sys.argv[1:]:
        args = [a for a in sys.argv[1:] if a != "--trio"]
        tracks, end = compose_trio()
        tempo = [(0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")),  # 120 bpm
                 (0, b"\xff\x58\x04\x04\x02\x18\x08")]
        header = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), PPQ)
        data = header + track_chunk(tempo) + b"".join(track_chunk(t.events) for t in tracks)
        path = args[0] if args else "examples/trio.mid"
        with open(path, "wb") as f:
            f.write(data)
        return
    music, end = compose()
    tempo = []
    tempo.append((0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")))  # 120 bpm
    # Section 5 on runs a little faster: 132 bpm.
    tempo.append((10 * BAR, b"\xff\x51\x03" + (454545).to_bytes(3, "big")))
    tempo.append((0, b"\xff\x58\x04\x04\x02\x18\x08"))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 2, PPQ)
    data = header + track_chunk(tempo) + track_chunk(music.events)
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/demo.mid"
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
