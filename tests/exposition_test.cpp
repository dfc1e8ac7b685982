// The exporter's exposition of a unit's reading, in-process: the series each
// measurement time gives.
#include "exporter/exposition.h"

#include <gtest/gtest.h>

namespace {

TEST(ExpositionTest, TheMeasurementModeIsAStateSet) {
    const struct {
        int measurementTime; // the setting's code
        const char* lines;   // as they stand in the exposition
    } rows[] = {
        {0, "korrin_measurement_time_seconds 0\n"
            "# HELP korrin_measurement_mode The unit's measurement mode, 1 for the one set and 0 for the other: gate, "
            "where korrin_pulses counts over each gate time, or start_stop, where it is a running total.\n"
            "# TYPE korrin_measurement_mode gauge\n"
            "korrin_measurement_mode{mode=\"gate\"} 0\n"
            "korrin_measurement_mode{mode=\"start_stop\"} 1\n"},
        {1, "korrin_measurement_time_seconds 0.1\n"},
        {1, "korrin_measurement_mode{mode=\"gate\"} 1\nkorrin_measurement_mode{mode=\"start_stop\"} 0\n"},
        {2, "korrin_measurement_time_seconds 1\n"},
        {2, "korrin_measurement_mode{mode=\"gate\"} 1\nkorrin_measurement_mode{mode=\"start_stop\"} 0\n"},
        {3, "korrin_measurement_time_seconds 10\n"},
        {3, "korrin_measurement_mode{mode=\"gate\"} 1\nkorrin_measurement_mode{mode=\"start_stop\"} 0\n"},
    };
    for (const auto& row : rows) {
        UnitReading reading;
        reading.inputs = {false, false, false};
        reading.pulseModeOn = true;
        reading.measurementTime = row.measurementTime;
        std::string exposition = UnitExposition(reading, 0.01);
        EXPECT_NE(exposition.find(std::string("\n") + row.lines), std::string::npos) << exposition;
    }
    // A model without pulse mode has no measurement time, and so no mode.
    UnitReading inputsOnly;
    inputsOnly.model = 1;
    inputsOnly.inputs = {false, false, false, false, false};
    EXPECT_EQ(UnitExposition(inputsOnly, 0.01).find("korrin_measurement_mode"), std::string::npos);
}

} // namespace
