-- A Lua DSP processor for Ardour that plays a fixed list of MIDI messages at fixed timeline
-- samples while the transport rolls. run_ardour.sh installs a copy with the list filled in
-- (from performance.txt) as "Zoral Test Notes", and the test session puts it in front of Zoral.
ardour {
    ["type"]    = "dsp",
    name        = "Zoral Test Notes",
    category    = "Utility",
    license     = "MIT",
    author      = "Zoral tests",
    description = [[Plays a fixed list of MIDI messages at fixed timeline samples.]]
}

function dsp_ioconfig ()
    return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end

-- { timeline sample, { status, data... } }, sorted by sample.
local events = {
-- EVENTS --
}

function dsp_run (_, _, n_samples)
    if not Session:transport_rolling () then
        return
    end
    local from = Session:transport_sample ()
    local m = 1
    for _, e in ipairs (events) do
        if e[1] >= from and e[1] < from + n_samples then
            midiout[m] = { time = e[1] - from + 1, data = e[2] } -- times count from 1
            m = m + 1
        end
    end
end
