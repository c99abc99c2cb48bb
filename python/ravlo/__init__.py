"""Ravlo songs and players from Python, on the engine's C interface.

    import ravlo
    song = ravlo.Song.load("song.xml")
    song.blocks[0].set_note(line=0, track=0, note=49, instrument=1)   # C-5
    song.transpose(2)
    song.save("out.xml")
    song.render_mid("out.mid")
    with ravlo.Player(song, port="FLUID", once=True) as player:
        player.on_position = lambda where: print(where.line)
        player.play()
        player.wait()

Numbering is the C interface's: blocks, playing sequences, sections,
positions, lines, tracks and pages count from 0; instruments from 1, as
in the cells (0: none, and "every instrument" in a filter). A note is
12 * (octave - 1) + pitch with pitch 1 for C, the octave as the listing
shows it: 1 is C-1, 49 is C-5. Every
failure raises ravlo.Error with the engine's message.
"""

import ctypes
import threading

from ._lib import lib, Error, LOG_FUNCTION, Output, Position, POSITION_CALLBACK

__all__ = ["Error", "Song", "Block", "Track", "Player", "Output", "Position", "version", "set_log_handler",
           "LOG_ERROR", "LOG_WARNING"]

_BUFFER_TOO_SMALL = 8
_COUNT_BLOCKS, _COUNT_PLAYSEQS, _COUNT_SECTIONS, _COUNT_INSTRUMENTS, _COUNT_TRACKS, _COUNT_MESSAGES = range(6)


def _check(status):
    if status != 0:
        raise Error(status, lib.ravlo_last_error().decode("utf-8", "replace"))


def _encode(text):
    return None if text is None else str(text).encode("utf-8")


def _get_int(function, *args):
    value = ctypes.c_int()
    _check(function(*args, ctypes.byref(value)))
    return value.value


def _get_bytes(function, *args):
    """Calls a buffer function twice: for the size, then for the bytes."""
    size = ctypes.c_size_t()
    _check(function(*args, None, 0, ctypes.byref(size)))
    while True:
        buffer = ctypes.create_string_buffer(size.value + 1)
        status = function(*args, buffer, len(buffer), ctypes.byref(size))
        if status != _BUFFER_TOO_SMALL:  # the size may grow between the calls
            _check(status)
            return buffer.raw[:size.value]


def _get_text(function, *args):
    return _get_bytes(function, *args).decode("utf-8", "replace")


LOG_ERROR, LOG_WARNING = 0, 1
_log_function = None  # the ctypes function the library holds, kept alive here


def set_log_handler(handler):
    """Sends the engine's messages to `handler(level, text)` instead of standard error; None: standard error.

    The handler runs on the thread that reports, the player's too (with its
    lock held): it must return quickly and call nothing of this package.
    """
    global _log_function
    if handler is None:
        _check(lib.ravlo_set_log_handler(LOG_FUNCTION(), None))
        _log_function = None
        return

    def deliver(level, text, _data):
        try:
            handler(level, text.decode("utf-8", "replace"))
        except Exception:  # an exception cannot cross into the engine
            import traceback

            traceback.print_exc()

    function = LOG_FUNCTION(deliver)
    _check(lib.ravlo_set_log_handler(function, None))
    _log_function = function


def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return lib.ravlo_version().decode()


class Song:
    """A song: blocks, playing sequences, sections, instruments and tracks."""

    def __init__(self, _handle=None):
        if _handle is None:
            _handle = ctypes.c_void_p()
            _check(lib.ravlo_song_new(ctypes.byref(_handle)))
        self._handle = _handle

    @classmethod
    def load(cls, path):
        handle = ctypes.c_void_p()
        _check(lib.ravlo_song_load(_encode(path), ctypes.byref(handle)))
        return cls(handle)

    @classmethod
    def from_bytes(cls, data):
        data = bytes(data)
        handle = ctypes.c_void_p()
        _check(lib.ravlo_song_load_memory(data, len(data), ctypes.byref(handle)))
        return cls(handle)

    def close(self):
        """Releases the song (also done when it is collected)."""
        if self._handle:
            _check(lib.ravlo_song_free(self._handle))
            self._handle = None

    def __del__(self):
        if getattr(self, "_handle", None):
            lib.ravlo_song_free(self._handle)
            self._handle = None

    def _h(self):
        if not self._handle:
            raise Error(1, "the song is closed")
        return self._handle

    # Files and renderings.
    def save(self, path):
        _check(lib.ravlo_song_save(self._h(), _encode(path)))

    def to_bytes(self):
        return _get_bytes(lib.ravlo_song_save_buffer, self._h())

    def listing(self):
        return _get_text(lib.ravlo_song_list_buffer, self._h())

    def render_mid(self, path=None):
        """The Standard MIDI File: written to `path`, or returned as bytes."""
        if path is None:
            return _get_bytes(lib.ravlo_song_render_mid_buffer, self._h())
        _check(lib.ravlo_song_render_mid(self._h(), _encode(path)))
        return None

    def render_wav(self, path=None, soundfont=None):
        """The WAV file through a General MIDI SoundFont, as ravlo-render makes it: to `path`, or as bytes."""
        if path is None:
            return _get_bytes(lib.ravlo_song_render_wav_buffer, self._h(), _encode(soundfont))
        _check(lib.ravlo_song_render_wav(self._h(), _encode(path), _encode(soundfont)))
        return None

    def __eq__(self, other):
        if not isinstance(other, Song):
            return NotImplemented
        return _get_int(lib.ravlo_song_equal, self._h(), other._h()) == 1

    __hash__ = None

    # Fields.
    name = property(lambda self: _get_text(lib.ravlo_song_get_name, self._h()),
                    lambda self, v: _check(lib.ravlo_song_set_name(self._h(), _encode(v))))
    tempo = property(lambda self: _get_int(lib.ravlo_song_get_tempo, self._h()),
                     lambda self, v: _check(lib.ravlo_song_set_tempo(self._h(), v)))
    ticks_per_line = property(lambda self: _get_int(lib.ravlo_song_get_ticks_per_line, self._h()),
                              lambda self, v: _check(lib.ravlo_song_set_ticks_per_line(self._h(), v)))
    master_volume = property(lambda self: _get_int(lib.ravlo_song_get_master_volume, self._h()),
                             lambda self, v: _check(lib.ravlo_song_set_master_volume(self._h(), v)))
    send_sync = property(lambda self: bool(_get_int(lib.ravlo_song_get_send_sync, self._h())),
                         lambda self, v: _check(lib.ravlo_song_set_send_sync(self._h(), 1 if v else 0)))

    @property
    def blocks(self):
        return [Block(self, n) for n in range(_get_int(lib.ravlo_song_count, self._h(), _COUNT_BLOCKS))]

    @property
    def tracks(self):
        return [Track(self, n) for n in range(_get_int(lib.ravlo_song_count, self._h(), _COUNT_TRACKS))]

    @property
    def instrument_count(self):
        return _get_int(lib.ravlo_song_count, self._h(), _COUNT_INSTRUMENTS)

    def instrument_name(self, instrument):
        return _get_text(lib.ravlo_instrument_get_name, self._h(), instrument)

    def set_instrument_name(self, instrument, name):
        _check(lib.ravlo_instrument_set_name(self._h(), instrument, _encode(name)))

    def make_instrument(self, instrument):
        """Makes sure instrument `instrument` (1-based) exists."""
        _check(lib.ravlo_song_make_instrument(self._h(), instrument))

    def outputs(self, instrument):
        """The outputs of an instrument, each an Output (channel, preset, velocity, transpose, hold)."""
        count = _get_int(lib.ravlo_instrument_output_count, self._h(), instrument)
        result = []
        for n in range(count):
            values = Output()
            _check(lib.ravlo_instrument_get_output(self._h(), instrument, n, ctypes.byref(values)))
            result.append(values)
        return result

    def set_output(self, instrument, output, **fields):
        """Changes the named fields of one output of an instrument."""
        values = Output()
        _check(lib.ravlo_instrument_get_output(self._h(), instrument, output, ctypes.byref(values)))
        for name, value in fields.items():
            setattr(values, name, value)
        _check(lib.ravlo_instrument_set_output(self._h(), instrument, output, ctypes.byref(values)))

    def output_port(self, instrument, output):
        return _get_text(lib.ravlo_instrument_get_output_port, self._h(), instrument, output)

    def set_output_port(self, instrument, output, port):
        _check(lib.ravlo_instrument_set_output_port(self._h(), instrument, output, _encode(port)))

    # Sections and playing sequences.
    @property
    def sections(self):
        """The playseq number of every section."""
        count = _get_int(lib.ravlo_song_count, self._h(), _COUNT_SECTIONS)
        return [_get_int(lib.ravlo_song_get_section, self._h(), n) for n in range(count)]

    def set_section(self, section, playseq):
        _check(lib.ravlo_song_set_section(self._h(), section, playseq))

    def insert_section(self, position):
        _check(lib.ravlo_song_insert_section(self._h(), position))

    def delete_section(self, position):
        _check(lib.ravlo_song_delete_section(self._h(), position))

    def playseq(self, number):
        """The block number of every position of a playing sequence."""
        length = _get_int(lib.ravlo_playseq_length, self._h(), number)
        return [_get_int(lib.ravlo_playseq_get, self._h(), number, p) for p in range(length)]

    def set_playseq(self, number, position, block):
        _check(lib.ravlo_playseq_set(self._h(), number, position, block))

    def insert_block(self, position):
        _check(lib.ravlo_song_insert_block(self._h(), position))

    def delete_block(self, position):
        _check(lib.ravlo_song_delete_block(self._h(), position))

    # Transformations of every block.
    def transpose(self, halfsteps, instrument=0):
        _check(lib.ravlo_song_transpose(self._h(), instrument, halfsteps))

    def expand_shrink(self, factor):
        _check(lib.ravlo_song_expand_shrink(self._h(), factor))

    def change_instrument(self, from_, to, swap=False):
        _check(lib.ravlo_song_change_instrument(self._h(), from_, to, 1 if swap else 0))


class Block:
    """Block `number` of a song; cells by (line, track): block[line, track] is (note, instrument)."""

    def __init__(self, song, number):
        self.song = song
        self.number = number

    def _args(self):
        return self.song._h(), self.number

    def _size(self):
        t, l, c = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        _check(lib.ravlo_block_get_size(*self._args(), ctypes.byref(t), ctypes.byref(l), ctypes.byref(c)))
        return t.value, l.value, c.value

    tracks = property(lambda self: self._size()[0])
    length = property(lambda self: self._size()[1])
    commandpages = property(lambda self: self._size()[2])
    name = property(lambda self: _get_text(lib.ravlo_block_get_name, *self._args()),
                    lambda self, v: _check(lib.ravlo_block_set_name(*self._args(), _encode(v))))

    def resize(self, tracks=None, length=None, commandpages=None):
        t, l, c = self._size()
        _check(lib.ravlo_block_set_size(*self._args(), t if tracks is None else tracks,
                                        l if length is None else length,
                                        c if commandpages is None else commandpages))

    def note(self, line, track):
        note, instrument = ctypes.c_int(), ctypes.c_int()
        _check(lib.ravlo_block_get_note(*self._args(), line, track, ctypes.byref(note), ctypes.byref(instrument)))
        return note.value, instrument.value

    def set_note(self, line, track, note, instrument=0):
        _check(lib.ravlo_block_set_note(*self._args(), line, track, note, instrument))

    def __getitem__(self, cell):
        return self.note(*cell)

    def __setitem__(self, cell, value):
        self.set_note(cell[0], cell[1], *value)

    def command(self, line, track, page=0):
        command, value = ctypes.c_int(), ctypes.c_int()
        _check(lib.ravlo_block_get_command(*self._args(), line, track, page, ctypes.byref(command),
                                           ctypes.byref(value)))
        return command.value, value.value

    def set_command(self, line, track, command, value, page=0):
        _check(lib.ravlo_block_set_command(*self._args(), line, track, page, command, value))

    def _area(self, area):
        """(first_line, first_track, last_line, last_track); None is the whole block."""
        if area is None:
            tracks, length, _ = self._size()
            return 0, 0, length - 1, tracks - 1
        return tuple(area)

    def clear(self, area=None):
        _check(lib.ravlo_block_clear(*self._args(), *self._area(area)))

    def transpose(self, halfsteps, instrument=0, area=None):
        _check(lib.ravlo_block_transpose(*self._args(), instrument, halfsteps, *self._area(area)))

    def expand_shrink(self, factor, area=None):
        _check(lib.ravlo_block_expand_shrink(*self._args(), factor, *self._area(area)))

    def change_instrument(self, from_, to, swap=False, area=None):
        _check(lib.ravlo_block_change_instrument(*self._args(), from_, to, 1 if swap else 0, *self._area(area)))


class Track:
    """Track `number` of a song: its name, volume, mute and solo."""

    def __init__(self, song, number):
        self.song = song
        self.number = number

    def _args(self):
        return self.song._h(), self.number

    name = property(lambda self: _get_text(lib.ravlo_track_get_name, *self._args()),
                    lambda self, v: _check(lib.ravlo_track_set_name(*self._args(), _encode(v))))
    volume = property(lambda self: _get_int(lib.ravlo_track_get_volume, *self._args()),
                      lambda self, v: _check(lib.ravlo_track_set_volume(*self._args(), v)))
    mute = property(lambda self: bool(_get_int(lib.ravlo_track_get_mute, *self._args())),
                    lambda self, v: _check(lib.ravlo_track_set_mute(*self._args(), 1 if v else 0)))
    solo = property(lambda self: bool(_get_int(lib.ravlo_track_get_solo, *self._args())),
                    lambda self, v: _check(lib.ravlo_track_set_solo(*self._args(), 1 if v else 0)))


class Player:
    """Plays a song on the sequencer: on the ports its outputs name, or on `port`.

    `on_position(where)` is called with a Position at every new line and once
    when playing ends (where.playing 0), on the player's reporting thread.
    """

    def __init__(self, song, port=None, once=False, on_position=None):
        self.song = song  # kept alive while the player plays it
        self._handle = ctypes.c_void_p()
        _check(lib.ravlo_player_open(song._h(), _encode(port), ctypes.byref(self._handle)))
        self._lock = threading.Lock()
        self.on_position = on_position
        self._callback = POSITION_CALLBACK(self._deliver)
        _check(lib.ravlo_player_set_position_callback(self._handle, self._callback, None))
        if once:
            _check(lib.ravlo_player_set_once(self._handle, 1))

    def _deliver(self, where, _data):
        handler = self.on_position
        if handler is not None:
            w = where.contents
            copy = Position(w.section, w.playseq, w.position, w.block, w.line, w.seconds, w.playing)
            try:
                handler(copy)
            except Exception:  # an exception cannot cross into the engine's thread
                import traceback

                traceback.print_exc()

    def _h(self):
        if not self._handle:
            raise Error(6, "the player is closed")
        return self._handle

    def play(self, section=None, position=0, line=0):
        """Plays from the start, or from (section, position, line)."""
        if section is None:
            _check(lib.ravlo_player_start(self._h()))
        else:
            _check(lib.ravlo_player_play_from(self._h(), section, position, line))

    def stop(self):
        _check(lib.ravlo_player_stop(self._h()))

    def jump(self, section, position=0, line=0):
        _check(lib.ravlo_player_jump(self._h(), section, position, line))

    def where(self):
        where = Position()
        _check(lib.ravlo_player_where(self._h(), ctypes.byref(where)))
        return where

    def wait(self, timeout=None):
        """Waits for playing to end (at most `timeout` seconds); True when it has."""
        ms = -1 if timeout is None else max(0, int(timeout * 1000))
        return _get_int(lib.ravlo_player_wait, self._h(), ms) == 1

    def set_tempo(self, tempo):
        _check(lib.ravlo_player_set_tempo(self._h(), tempo))

    def mute(self, track, on=True):
        _check(lib.ravlo_player_set_mute(self._h(), track, 1 if on else 0))

    def solo(self, track, on=True):
        _check(lib.ravlo_player_set_solo(self._h(), track, 1 if on else 0))

    def set_scheduler(self, mode):
        _check(lib.ravlo_player_set_scheduler(self._h(), mode))

    def close(self):
        if self._handle:
            _check(lib.ravlo_player_close(self._handle))
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            lib.ravlo_player_close(self._handle)
            self._handle = None
