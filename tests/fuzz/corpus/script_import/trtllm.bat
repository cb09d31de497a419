@echo off
SET "MODEL=org/m"
set image=nvcr.io/x:1
docker run --gpus all %IMAGE%
