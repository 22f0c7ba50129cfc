import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

// A title object nests at most 256 levels (the object passed in is level 1); deeper input is refused
// with a script error instead of exhausting the stack.
TestCase {
    name: "Nesting"

    PremiereHelper {
        id: helper
    }

    function nested(levels) {
        var object = {}
        for (var i = 1; i < levels; ++i)
            object = { "Group": object }
        return object
    }

    function errorOf(call) {
        try {
            call()
        } catch (e) {
            return e
        }
        return null
    }

    function test_deepest_allowed_nesting_gives_title_data() {
        verify(helper.prmTitleFromJson(nested(256)).length > 0)
    }

    function test_deeper_nesting_is_a_script_error_data() {
        // The engine's own conversion of script objects into JSON recurses too and overflows the stack
        // somewhere between 30,000 and 100,000 levels before the element is reached; 100,000 runs in C++.
        return [ { tag: "one level too deep", levels: 257 }, { tag: "10,000 levels", levels: 10000 } ]
    }

    function test_deeper_nesting_is_a_script_error(row) {
        var deep = nested(row.levels)
        var error = errorOf(function() { helper.prmTitleFromJson(deep) })
        verify(error instanceof Error)
        compare(error.message, "Title nesting is too deep.")
        compare(helper.prmTitleFromXml(""), "AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+")
    }

    function test_deep_arrays_count_as_nesting() {
        var object = {}
        for (var i = 1; i < 300; ++i)
            object = { "Layer": [ object ] }
        compare(errorOf(function() { helper.prmTitleFromJson(object) }).message, "Title nesting is too deep.")
    }
}
