import QtQuick 2.15
import QtTest 1.2
import Velmora.Cutbridge 1.0

// A title object fills at most 256 document levels (the object passed in is level 1); deeper input is
// refused with a script error instead of exhausting the stack. "element" objects add no level.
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

    function test_deepest_allowed_nesting_is_accepted() {
        verify(helper.prmTitleFromJson(nested(256)).length > 0)
    }

    function test_deeper_nesting_is_a_script_error_data() {
        // The engine's own conversion of script objects into JSON recurses before the element is
        // reached; on the 1 MiB main-thread stack of a Windows application it holds 3,000 levels and
        // not 4,000, so 2,000 is as deep as a script can go there. Deeper objects run in C++.
        return [ { tag: "one level too deep", levels: 257 }, { tag: "2,000 levels", levels: 2000 } ]
    }

    function test_deeper_nesting_is_a_script_error(row) {
        var deep = nested(row.levels)
        var error = errorOf(function() { helper.prmTitleFromJson(deep) })
        verify(error instanceof Error)
        compare(error.message, "Title nesting is too deep.")
        compare(helper.prmTitleFromXml(""), "AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+")
    }

    function test_element_wrappers_add_no_level() {
        var object = { "X": "1" }
        for (var i = 0; i < 260; ++i)
            object = { "element": object }
        verify(helper.prmTitleFromJson(object).length > 0)
        compare(helper.prmTitleFromJson(object), helper.prmTitleFromJson({ "X": "1" }))
    }

    function test_deep_arrays_count_as_nesting() {
        var object = {}
        for (var i = 1; i < 300; ++i)
            object = { "Layer": [ object ] }
        compare(errorOf(function() { helper.prmTitleFromJson(object) }).message, "Title nesting is too deep.")
    }
}
