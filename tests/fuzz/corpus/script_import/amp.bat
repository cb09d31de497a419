set MODEL=x & set "IMAGE=y" ^& z
