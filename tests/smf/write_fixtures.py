# Writes SMF fixtures with mido, an independent writer, into the folder given:
# format 0 and 1, divisions 96 and 480, running status (mido's own), tempo
# changes, chords, overlapping notes, drums, bends, controllers and SysEx.
import os
import sys

import mido

out = sys.argv[1]


def notes(track, channel, start_key, per_quarter):
    track.append(mido.Message('program_change', channel=channel, program=24, time=0))
    for k in (0, 4, 7):
        track.append(mido.Message('note_on', channel=channel, note=start_key + k, velocity=90 + k, time=0))
    track.append(mido.Message('note_off', channel=channel, note=start_key, time=per_quarter))
    track.append(mido.Message('note_off', channel=channel, note=start_key + 4, time=0))
    track.append(mido.Message('note_off', channel=channel, note=start_key + 7, time=0))
    track.append(mido.Message('control_change', channel=channel, control=10, value=30, time=0))
    track.append(mido.Message('pitchwheel', channel=channel, pitch=-8192, time=0))
    track.append(mido.Message('note_on', channel=channel, note=start_key, velocity=100, time=0))
    track.append(mido.Message('note_on', channel=channel, note=start_key, velocity=60, time=per_quarter // 2))
    track.append(mido.Message('note_off', channel=channel, note=start_key, time=per_quarter // 2))
    track.append(mido.Message('note_off', channel=channel, note=start_key, time=per_quarter))
    track.append(mido.Message('sysex', data=[0x43, 0x10, 0x4C, 0x00], time=0))
    track.append(mido.Message('note_on', channel=9, note=42, velocity=80, time=0))
    track.append(mido.Message('note_off', channel=9, note=42, time=per_quarter // 4))


for name, kind, division in (('mido0.mid', 0, 96), ('mido1.mid', 1, 96), ('mido480.mid', 1, 480)):
    m = mido.MidiFile(type=kind, ticks_per_beat=division)
    first = mido.MidiTrack()
    m.tracks.append(first)
    first.append(mido.MetaMessage('track_name', name='Fixture', time=0))
    first.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
    if kind == 0:
        notes(first, 0, 60, division)
        first.append(mido.MetaMessage('set_tempo', tempo=600000, time=0))
        notes(first, 1, 48, division)
    else:
        first.append(mido.MetaMessage('set_tempo', tempo=600000, time=division * 4))
        for channel in (0, 1):
            t = mido.MidiTrack()
            m.tracks.append(t)
            t.append(mido.MetaMessage('track_name', name='Part %d' % (channel + 1), time=0))
            notes(t, channel, 60 - 12 * channel, division)
    m.save(os.path.join(out, name))
