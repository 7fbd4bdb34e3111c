#!/usr/bin/env python3
"""Writes the four sample parameter listings of the K731 Parameter Loader.

The listings are made up for this project: invented parameter names and values of
a fictitious drive controller. The real listings come with the controllers.

Each file: line 1 the start address, then RECORDS records "size,NAME,value", every
line ending with CR LF. Only the first 154 records are loaded; the rest are there to
show that later records are never read. Records 2, 20 to 29, 146 and 147 receive
the controller's identity values in the transfer file; they are two bytes wide.
Every value is written as the loader renders a read-back value: no leading zeros,
1- and 2-byte values unsigned, 4-byte values signed 32-bit.

Run from this folder: python3 make_listings.py
"""

import random

RECORDS = 160

LISTINGS = [
    # file name, start address as written on line 1, seed of the values
    ("518244.txt", "&H1000", 518244),
    ("518244B.txt", "4096", 5182442),
    ("2207K4.txt", "&H2000", 22074),
    ("2207K4B.txt", "8192", 220742),
]

# Records whose value the transfer file replaces with identity values.
IDENTITY_RECORDS = {2: "PARAM_STRUCTURE_CRC", 146: "VE_SETTING", 147: "VREF_SETTING"}
IDENTITY_RECORDS.update({19 + i: "SERIAL_NUMBER_WORD_%d" % i for i in range(1, 6)})
IDENTITY_RECORDS.update({24 + i: "ELECTRICAL_MOD_WORD_%d" % i for i in range(1, 6)})

GROUPS = {
    "MOTOR": ["SPEED_MAX", "SPEED_MIN", "SPEED_NOMINAL", "CURRENT_NOMINAL", "CURRENT_LIMIT",
              "POLE_PAIRS", "THERMAL_TIME", "OVERLOAD_TIME", "VOLTAGE_NOMINAL", "FREQ_NOMINAL"],
    "RAMP": ["UP_TIME", "DOWN_TIME", "S_CURVE", "QUICK_STOP_TIME", "JOG_TIME", "MODE"],
    "SPEED_LOOP": ["GAIN_P", "GAIN_I", "FILTER", "LIMIT_POS", "LIMIT_NEG", "FEEDFORWARD"],
    "CURRENT_LOOP": ["GAIN_P", "GAIN_I", "FILTER", "OFFSET_U", "OFFSET_V"],
    "POSITION": ["GAIN_P", "WINDOW", "FOLLOW_ERROR_MAX", "HOME_OFFSET", "SOFT_LIMIT_POS",
                 "SOFT_LIMIT_NEG", "SCALE_NUM", "SCALE_DEN"],
    "ENCODER": ["LINES", "TYPE", "DIRECTION", "FILTER", "ZERO_OFFSET"],
    "BRAKE": ["RELEASE_DELAY", "ENGAGE_DELAY", "CHOPPER_ON", "RESISTOR_OHM", "RESISTOR_POWER"],
    "DC_BUS": ["UNDERVOLT_LEVEL", "OVERVOLT_LEVEL", "PRECHARGE_TIME", "RIPPLE_ALARM"],
    "FAN": ["ON_TEMP", "OFF_TEMP", "MODE"],
    "TEMP": ["HEATSINK_ALARM", "HEATSINK_TRIP", "MOTOR_ALARM", "MOTOR_TRIP", "SENSOR_TYPE"],
    "ALARM": ["MASK_1", "MASK_2", "RESET_MODE", "RETRY_COUNT", "RETRY_DELAY", "HISTORY_SIZE"],
    "DIGITAL_IN": ["FUNCTION_1", "FUNCTION_2", "FUNCTION_3", "FUNCTION_4", "DEBOUNCE", "POLARITY"],
    "DIGITAL_OUT": ["FUNCTION_1", "FUNCTION_2", "FUNCTION_3", "POLARITY", "PULSE_TIME"],
    "ANALOG_IN": ["SCALE_1", "OFFSET_1", "FILTER_1", "SCALE_2", "OFFSET_2", "FILTER_2", "DEADBAND"],
    "ANALOG_OUT": ["SOURCE_1", "SCALE_1", "OFFSET_1", "SOURCE_2", "SCALE_2"],
    "COMM": ["NODE_ADDRESS", "BAUD_INDEX", "TIMEOUT", "WATCHDOG", "PARITY_MODE", "RESPONSE_DELAY"],
    "DISPLAY": ["CONTRAST", "LANGUAGE", "UNIT_SPEED", "DEFAULT_PAGE", "BACKLIGHT_TIME"],
    "TORQUE": ["LIMIT_MOTOR", "LIMIT_GEN", "BOOST", "BOOST_TIME", "REFERENCE_SCALE"],
    "FLUX": ["NOMINAL", "WEAKENING_START", "MINIMUM", "BUILD_TIME"],
    "PID": ["GAIN_P", "GAIN_I", "GAIN_D", "SETPOINT", "OUTPUT_MAX", "OUTPUT_MIN", "SAMPLE_TIME"],
    "SPINDLE": ["ORIENT_POSITION", "ORIENT_SPEED", "GEAR_RATIO_NUM", "GEAR_RATIO_DEN", "AT_SPEED_BAND"],
    "SAFETY": ["STO_DELAY", "SS1_TIME", "SLS_SPEED", "STANDSTILL_SPEED"],
    "LUBRICATION": ["INTERVAL", "PULSE_TIME", "LEVEL_ALARM"],
    "COOLANT": ["FLOW_MIN", "TEMP_MAX", "PUMP_DELAY"],
    "LOG": ["SAMPLE_TIME", "TRIGGER_LEVEL", "PRE_TRIGGER", "CHANNEL_MASK"],
    "MISC": ["POWER_ON_DELAY", "AUTO_RESTART", "KEY_LOCK", "OPERATING_HOURS", "SERVICE_INTERVAL",
             "CUSTOM_1", "CUSTOM_2", "CUSTOM_3", "CUSTOM_4", "CUSTOM_5", "CUSTOM_6", "CUSTOM_7",
             "CUSTOM_8", "CUSTOM_9", "CUSTOM_10", "CUSTOM_11", "CUSTOM_12"],
}

INTERESTING_4_BYTE = [0, -1, 2147483647, -2147483648, 16777217, 100000, -250]


def parameter_names():
    names = [group + "_" + item for group, items in GROUPS.items() for item in items]
    names = [name for name in names if name not in IDENTITY_RECORDS.values()]
    assert len(names) == len(set(names))
    return names


def record_size(number, rng):
    if number in IDENTITY_RECORDS:
        return 2
    return rng.choice([1, 1, 2, 2, 2, 4])


def record_value(size, rng, fours):
    if size == 1:
        return rng.randrange(0, 256)
    if size == 2:
        return rng.choice([0, 65535, rng.randrange(0, 65536), rng.randrange(0, 1000)])
    if fours:
        return fours.pop()
    return rng.randrange(-2**31, 2**31)


def listing_lines(start_address, seed):
    rng = random.Random(seed)
    names = iter(parameter_names())
    fours = list(INTERESTING_4_BYTE)
    lines = [start_address]
    for number in range(1, RECORDS + 1):
        size = record_size(number, rng)
        if number in IDENTITY_RECORDS:
            name, value = IDENTITY_RECORDS[number], 0  # replaced in the transfer file
        else:
            name, value = next(names), record_value(size, rng, fours)
        low, high = (-2**31, 2**31 - 1) if size == 4 else (0, 256**size - 1)
        assert low <= value <= high, (name, size, value)
        lines.append("%d,%s,%d" % (size, name, value))
    return lines


def main():
    for file_name, start_address, seed in LISTINGS:
        text = "".join(line + "\r\n" for line in listing_lines(start_address, seed))
        with open(file_name, "wb") as listing:
            listing.write(text.encode("ascii"))


if __name__ == "__main__":
    main()
