"""Paths of the repository's sources for the generators' tests, and the generators on the import
path."""

import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "codegen"))

DRIVER_IDL = os.path.join(ROOT, "driver", "resources", "ZelkMultifunction.idl")
IVI_IDL_DIR = os.path.join(ROOT, "platform", "ivi")
METHOD_TABLES = os.path.join(ROOT, "driver", "methods")
CHANNEL_PROPERTIES = os.path.join(ROOT, "implementation", "ChannelProperties.txt")
ATTRIBUTES = os.path.join(ROOT, "ivic", "attributes.txt")
HEADER_TEMPLATE = os.path.join(ROOT, "ivic", "ZelkMultifunction.h.in")
STATUS_TABLE = os.path.join(ROOT, "ivic", "IviCStatus.h")
EXPORTS = os.path.join(ROOT, "ivic", "ZelkMultifunction.exports")
MESSAGES = os.path.join(ROOT, "driver", "resources", "messages.txt")
