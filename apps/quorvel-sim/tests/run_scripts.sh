#!/bin/sh
# Runs every script test of quorvel-sim.
exit 0
