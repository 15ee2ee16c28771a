-- One step of the Ardour host test, run by ardour7-lua (Ardour's headless Lua session tool)
-- from run_ardour.sh. Settings come from the environment:
--   ZORAL_STEP     create: a new session "zoral" with a MIDI track playing Zoral, fed by the
--                          "Zoral Test Notes" generator; list what Ardour sees; export with
--                          the defaults; change two parameters from the host; save.
--                  reopen: load the saved session in this new process; export; save.
--   ZORAL_FORMAT   VST2, VST3 or LV2
--   ZORAL_SESSION  the session folder
--   ZORAL_EXPORTS  the folder for exports: one sub-folder per export, named after it
--   ZORAL_SAMPLES  samples to export from the session start
--   ZORAL_GENERATOR  the note generator to put in front of Zoral (default "Zoral Test Notes")
--   ZORAL_HOST_CHANGES  the create step's parameter changes from the host, as
--                  "INDEX=VALUE,..." with normalized values (default "0=1.0,3=0.5": ChipType
--                  "YM" levels, MasterVolume 0.5)
-- Every check that fails raises an error, which makes ardour7-lua exit with status 1.
-- One export per process: JUCE's LV2 wrapper ignores deactivate/activate, so a second export
-- would continue from the state the first left instead of from a reset engine.

local step = assert (os.getenv ("ZORAL_STEP"), "ZORAL_STEP not set")
local format = assert (os.getenv ("ZORAL_FORMAT"), "ZORAL_FORMAT not set")
local sessionDir = assert (os.getenv ("ZORAL_SESSION"), "ZORAL_SESSION not set")
local exportDir = assert (os.getenv ("ZORAL_EXPORTS"), "ZORAL_EXPORTS not set")
local samples = tonumber ((assert (os.getenv ("ZORAL_SAMPLES"), "ZORAL_SAMPLES not set")))

local pluginTypes = {
    VST2 = ARDOUR.PluginType.LXVST,
    VST3 = ARDOUR.PluginType.VST3,
    LV2 = ARDOUR.PluginType.LV2,
}

-- The 36 parameters in index order, as the plug-in names them, with their kind and plain
-- range: parameters.txt, next to this script. A choice's range is its list of plain values.
local here = string.match (debug.getinfo (1, "S").source, "^@(.*)/[^/]*$") or "."
local parameterFacts = {}
for line in io.lines (here .. "/parameters.txt") do
    local name, kind, lo, hi = string.match (line, "^(%S+) (%S+) (%S+) (%S+)$")
    if name and string.sub (name, 1, 1) ~= "#" then
        local facts = { name = name, kind = kind, lo = tonumber (lo), hi = tonumber (hi) }
        if kind == "choice" then
            facts.values = {}
            for v in string.gmatch (lo, "[^|]+") do facts.values[#facts.values + 1] = tonumber (v) end
            facts.lo, facts.hi = facts.values[1], facts.values[#facts.values]
        end
        parameterFacts[#parameterFacts + 1] = facts
    end
end

-- The host's changes made in the create step.
local generatorName = os.getenv ("ZORAL_GENERATOR") or "Zoral Test Notes"
local hostChanges = {}
for index, value in string.gmatch (os.getenv ("ZORAL_HOST_CHANGES") or "0=1.0,3=0.5", "(%d+)=([%d.]+)") do
    hostChanges[#hostChanges + 1] = { index = tonumber (index), value = tonumber (value) }
end

local function check (condition, message)
    if not condition then
        error ("CHECK FAILED: " .. message, 2)
    end
end

-- The plug-in's parameters as Ardour lists them, in order: { name = ..., set = function (v),
-- desc = Ardour's ParameterDescriptor (VST2 and VST3 only), automatable = Ardour made an
-- automation control for it }.
-- VST2 and VST3 expose them as plug-in parameters (the VST3 adds the host bypass at the end);
-- the LV2 build exposes them as LV2 parameters (patch properties), which Ardour shows as
-- property controls.
local function listParameters (proc)
    local result = {}
    local plugin = proc:to_insert ():plugin (0)
    if format ~= "LV2" then
        local automatable = proc:to_automatable ()
        for j = 0, plugin:parameter_count () - 1 do
            if plugin:parameter_is_control (j) and plugin:parameter_is_input (j) then
                local index = j
                local _, described = plugin:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
                local ac = automatable:automation_control (
                    Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
                result[#result + 1] = {
                    name = plugin:parameter_label (j),
                    set = function (v) return ARDOUR.LuaAPI.set_processor_param (proc, index, v) end,
                    desc = described[2],
                    automatable = not ac:isnil (),
                }
            end
        end
        return result
    end
    -- Property controls are found by their URID; ours are the ones under the plug-in's URI.
    local propertyType = ARDOUR.AutomationType.PluginAutomation + 1 -- PluginPropertyAutomation
    local prefix = "property-" .. plugin:unique_id () .. ":"
    local automatable = proc:to_automatable ()
    for id = 1, 4096 do
        local ac = automatable:automation_control (Evoral.Parameter (propertyType, 0, id), false)
        if not ac:isnil () and string.sub (ac:name (), 1, #prefix) == prefix then
            result[#result + 1] = {
                name = ac:desc ().label,
                set = function (v) ac:set_value (v, PBD.GroupControlDisposition.NoGroup) return true end,
                automatable = true,
            }
        end
    end
    return result
end

-- What Ardour makes of a VST3 parameter's step count: a switch for one step, a step of
-- 1 / count for more. Switches and continuous parameters (no steps) move in Ardour's default
-- step, 1/300 of the range.
local function checkSteps (params)
    local switches, stepped, continuous = 0, 0, 0
    for i, facts in ipairs (parameterFacts) do
        local desc, what = params[i].desc, facts.name
        -- The number of values: one per whole number of an int range, one per choice.
        local values = 0
        if facts.kind == "int" then values = facts.hi - facts.lo + 1 end
        if facts.kind == "choice" then values = #facts.values end
        local switch = values == 2
        local step = values > 2 and 1 / (values - 1) or 1 / 300
        check (math.abs (desc.step - step) <= 1e-6 * step,
               string.format ("%s: step %.9g, expected %.9g", what, desc.step, step))
        check (desc.toggled == switch, string.format ("%s: toggled is %s", what, tostring (desc.toggled)))
        if values == 0 then
            continuous = continuous + 1
        elseif switch then
            switches = switches + 1
        else
            stepped = stepped + 1
        end
    end
    print (string.format ("STEPS %d switches, %d stepped, %d continuous, as expected",
                          switches, stepped, continuous))
end

local function checkParameters (params)
    local extra = #params - #parameterFacts
    -- VST3 hosts get one parameter more: the bypass that JUCE's VST3 wrapper adds. The 2080
    -- parameters that carry MIDI controllers into a VST3 build are not automatable and Ardour
    -- does not list them.
    local allowed = format == "VST3" and 1 or 0
    check (extra >= 0 and extra <= allowed,
           string.format ("%d parameters listed, expected %d", #params, #parameterFacts))
    for i, facts in ipairs (parameterFacts) do
        check (params[i].name == facts.name,
               string.format ("parameter %d is \"%s\", expected \"%s\"", i - 1, params[i].name, facts.name))
        check (params[i].automatable, string.format ("%s is not automatable", facts.name))
    end
    if extra == 1 then
        check (params[#params].name == "Bypass", "the extra VST3 parameter is not the bypass")
    end
    print (string.format ("PARAMETERS %d named as expected and automatable%s", #parameterFacts,
                          extra == 1 and " (+ Bypass)" or ""))
    -- Of the three formats only VST3 carries step counts to Ardour (JUCE's VST2 wrapper
    -- reports none; Ardour reads none from LV2 parameters, whose Turtle validate_lv2.sh checks).
    if format == "VST3" then
        checkSteps (params)
    end
end

local function zoralProcessor (track)
    local i = 0
    local generatorAt, instrumentAt, proc = nil, nil, nil
    while not track:nth_processor (i):isnil () do
        local p = track:nth_processor (i)
        if p:display_name () == generatorName then generatorAt = i end
        if p:display_name () == "Zoral" then instrumentAt = i; proc = p end
        i = i + 1
    end
    check (proc ~= nil, "no Zoral processor on the track")
    check (generatorAt ~= nil and generatorAt < instrumentAt, "the note generator does not feed Zoral")
    return proc
end

local function export (name)
    local e = Session:simple_export ()
    e:set_folder (exportDir .. "/" .. name)
    e:set_name (name)
    e:set_range (0, samples)
    check (e:set_preset ("5b0c2a4e-6f0e-4d8a-9a55-3d1f6b2e7c11"), "export preset not found")
    check (e:run_export (), "export " .. name .. " failed")
    print ("EXPORTED " .. name)
end

-- The dummy backend, with cycles one engine frame long (882 samples at 44100 Hz and 50 frames
-- per second). Ardour does not reset plug-ins before an export (it flushes them after one) and
-- runs real-time cycles in between, a number that varies from run to run; with cycles of one
-- frame the engine's frame grid still starts every export at the same place, so renders
-- repeat exactly. Export pre-roll (one second) and range are whole frames too.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
check (backend:set_buffer_size (882) == 0 and backend:buffer_size () == 882,
       "the dummy backend does not take 882-sample cycles")

if step == "create" then
    check (create_session (sessionDir, "zoral", 44100), "cannot create the session")

    local info = ARDOUR.LuaAPI.new_plugin_info ("Zoral", pluginTypes[format])
    check (not info:isnil (), "Ardour does not know a " .. format .. " plug-in \"Zoral\"")
    print (string.format ("PLUGIN name \"%s\" creator \"%s\" category \"%s\" instrument %s",
                          info.name, info.creator, info.category, tostring (info:is_instrument ())))
    check (info.name == "Zoral", "plug-in name")
    check (info.creator == "Quillfen", "plug-in creator")
    check (info:is_instrument (), "Ardour does not take it for an instrument")

    local tracks = Session:new_midi_track (
        ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
        true, info, nil, nil, 1, "Zoral", ARDOUR.PresentationInfo.max_order,
        ARDOUR.TrackMode.Normal, true)
    local track = tracks:front ()
    local generator = ARDOUR.LuaAPI.new_luaproc (Session, generatorName)
    check (not generator:isnil (), "the note generator script is not installed")
    track:add_processor_by_index (generator, 0, nil, true)

    local proc = zoralProcessor (track)
    local params = listParameters (proc)
    checkParameters (params)

    export ("create-defaults")
    for _, change in ipairs (hostChanges) do
        check (params[change.index + 1].set (change.value), "cannot set " .. parameterFacts[change.index + 1].name)
    end
    -- LV2 property changes travel to the plug-in as messages in its next process cycles.
    check (ARDOUR.LuaAPI.wait_for_process_callback (8, 5000), "the engine does not run")
    Session:save_state ("", false, false, false)
    close_session ()
elseif step == "reopen" then
    check (load_session (sessionDir, "zoral"), "cannot load the session")
    local track = Session:route_by_name ("Zoral")
    check (not track:isnil (), "the track is gone")
    local proc = zoralProcessor (track)
    checkParameters (listParameters (proc))
    export ("reopen")
    Session:save_state ("", false, false, false)
    close_session ()
else
    error ("unknown ZORAL_STEP " .. step)
end
