#!/bin/sh
# Stands in for the web browser under Wine: records the link it was asked to open in
# /tmp/zirtavo-opened-<the link's fragment>, so a test finds the link by the token it sent.
printf '%s' "$1" > "/tmp/zirtavo-opened-${1##*#}"
