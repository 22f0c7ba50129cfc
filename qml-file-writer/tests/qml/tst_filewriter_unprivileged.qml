import QtQuick 2.15
import QtTest 1.15
import Velmora.Scrivet 1.0
import ScrivetTesting 1.0

// Refusals that come from permissions. The runner's user may not write the fixture folder
// (SCRIVET_FIXTURE_DIR) nor the read-only file in it.
TestCase {
    name: "FileWriterUnprivileged"

    FileWriter {
        id: writer
    }

    FileProbe {
        id: probe
    }

    property string fixture: probe.env("SCRIVET_FIXTURE_DIR")

    function initTestCase() {
        verify(fixture !== "", "SCRIVET_FIXTURE_DIR names the fixture")
        compare(probe.entries(fixture), ["readonly.txt"])
    }

    function test_read_only_file_is_left_unchanged() {
        var file = fixture + "/readonly.txt"
        var before = probe.hexOf(file)
        compare(before, "6b657074206173206974207761730a")
        verify(!writer.writeToFile(file, "replaced"))
        compare(probe.hexOf(file), before)
    }

    function test_new_file_in_read_only_folder_is_refused() {
        verify(!writer.writeToFile(fixture + "/new.txt", "text"))
        compare(probe.entries(fixture), ["readonly.txt"])
    }
}
