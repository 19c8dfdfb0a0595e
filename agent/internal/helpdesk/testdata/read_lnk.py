#!/usr/bin/python3
"""Prints what an independent reader of the Shell Link format sees in a shortcut, as JSON."""
import json
import sys

import pylnk

f = pylnk.file()
f.open(sys.argv[1])
print(json.dumps({
    "local_path": f.local_path,
    "working_directory": f.working_directory,
    "command_line_arguments": f.command_line_arguments,
    "icon_location": f.icon_location,
    "description": f.description,
    "environment_variables_location": f.environment_variables_location,
    "data_flags": f.data_flags,
    "file_attribute_flags": f.file_attribute_flags,
    "drive_type": f.drive_type,
    "drive_serial_number": f.drive_serial_number,
    "show_window_value": f.show_window_value,
    "icon_index": f.icon_index,
    "hot_key_value": f.hot_key_value,
    "relative_path": f.relative_path,
    "link_target_identifier_data": (f.link_target_identifier_data or b"").hex(),
}))
f.close()
