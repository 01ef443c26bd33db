"""Prints each instant given in microseconds since 1970 as the log records' local timestamp:
"%Y-%m-%d %H:%M:%S", then "." and six digits of microseconds unless they are zero."""
import datetime
import sys

for arg in sys.argv[1:]:
    micros = int(arg)
    when = datetime.datetime.fromtimestamp(micros // 1000000).replace(microsecond=micros % 1000000)
    print(when.strftime("%Y-%m-%d %H:%M:%S.%f" if when.microsecond else "%Y-%m-%d %H:%M:%S"))
